// FakeTls: stands in for the TLS layer in SMTP tests. Its wrapper takes over
// the plain transport (and keeps it, as a TLS transport would) and returns a
// "secure" transport that plays a second script: what the server says once
// the channel is encrypted. It can fail instead, as a handshake would.
//
//   InMemoryScript plain({S("220 mx"), C("EHLO client.test"), ..., C("STARTTLS"),
//                         S("220 go ahead"), test::Stall()});
//   FakeTls tls({C("EHLO client.test"), S("250 mx"), C("QUIT")});
//   client.SetEncryption(TlsMode::kStartTls);
//   client.SetTlsWrapper(tls.Wrapper());
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "smtp/smtp_client.h"
#include "support/in_memory_script.h"
#include "util/errors.h"

namespace quillo::test {

class FakeTls {
 public:
  explicit FakeTls(std::vector<PeerStep> afterHandshake) : secure_(std::move(afterHandshake)) {}

  // The next handshakes throw this instead of succeeding.
  void FailWith(TlsError error) { failure_ = std::move(error); }
  // The wrapper hands back a transport that is not encrypted.
  void ReturnUnencrypted() { encrypted_ = false; }

  TlsWrapper Wrapper() {
    return [this](std::unique_ptr<IOHandler> plain, Deadline whole, TimeLimit eachWait) {
      ++handshakes_;
      lastWhole_ = whole;
      lastEachWait_ = eachWait;
      // The plain transport is freed, and so closed, on failure, as a TLS one's is.
      if (failure_) throw *failure_;
      return SecuredTransport{
          secure_.Io().Handler(encrypted_, std::move(plain)),
          TlsDetails{"TLSv1.3", "TLS_AES_128_GCM_SHA256", "CN=mx.example", "AB:CD"}};
    };
  }

  int Handshakes() const { return handshakes_; }
  const Deadline& LastWhole() const { return lastWhole_; }
  TimeLimit LastEachWait() const { return lastEachWait_; }
  // The dialogue after the handshake.
  InMemoryScript& Secure() { return secure_; }

 private:
  InMemoryScript secure_;
  std::optional<TlsError> failure_;
  bool encrypted_ = true;
  int handshakes_ = 0;
  Deadline lastWhole_;
  TimeLimit lastEachWait_;
};

}  // namespace quillo::test
