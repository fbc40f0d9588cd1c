// --verbose: the SMTP dialogue on standard error as it happens.
#pragma once

#include <cstdint>
#include <string_view>

#include "smtp/transcript.h"

namespace quillo {

// "C: " before each command line sent (a secret only as its placeholder),
// "S: " before each reply line received, "C: <message, N bytes>" for the
// message, "TLS: " with the version, cipher and certificate subject once the
// connection is encrypted; control bytes shown as "\xNN".
class TranscriptPrinter : public TranscriptObserver {
 public:
  explicit TranscriptPrinter(int fd) : fd_(fd) {}

  void OnCommand(std::string_view line) override;
  void OnReply(const Reply& reply) override;
  void OnMessage(uint64_t bytes) override;
  void OnSecured(const TlsDetails& details) override;

 private:
  int fd_;
};

}  // namespace quillo
