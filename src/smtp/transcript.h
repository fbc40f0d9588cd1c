// An observer of the SMTP dialogue, for a verbose display or a log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/reply.h"

namespace quillo {

// What a TLS handshake agreed on, for a verbose display.
struct TlsDetails {
  std::string version;      // "TLSv1.3"
  std::string cipher;       // the cipher suite's name
  std::string peerSubject;  // the server certificate's subject, one line
  std::string fingerprint;  // its SHA-256 fingerprint, "AA:BB:..."
};

// Sees the dialogue as it happens. A command line that carries a secret
// reaches it as its placeholder ("<password>"), never as sent; the message
// itself only as its size.
class TranscriptObserver {
 public:
  virtual ~TranscriptObserver() = default;
  // A command line, or its placeholder.
  virtual void OnCommand(std::string_view line) = 0;
  // A complete reply, also one the client then rejects.
  virtual void OnReply(const Reply& reply) = 0;
  // The data phase: the message bytes written after DATA.
  virtual void OnMessage(uint64_t bytes) = 0;
  // The connection has become encrypted: right after the TCP connect with
  // implicit TLS, after STARTTLS's 220 otherwise. Ignored by default.
  virtual void OnSecured(const TlsDetails& details) { (void)details; }
};

// How a command line appears in the transcript: as sent, or, for a line that
// carries a secret, as the placeholder that names it.
struct Shown {
  std::string_view placeholder;
};
inline constexpr Shown kShownAsSent{};

}  // namespace quillo
