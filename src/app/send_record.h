// What one send did, for the machine-readable result and the log line: the
// dialogue of its last attempt, what the server said of the message, the
// TLS session, timings, bytes and retries. Never a secret: a command that
// carries one is kept as its placeholder.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "smtp/transaction.h"
#include "smtp/transcript.h"

namespace quillo {

// Durations of the steps of the last attempt; nothing for a step not reached.
struct SendTimings {
  std::optional<std::chrono::milliseconds> connect;         // resolving and the TCP connect
  std::optional<std::chrono::milliseconds> tls;             // the handshake
  std::optional<std::chrono::milliseconds> authentication;  // the AUTH exchange
  std::optional<std::chrono::milliseconds> transaction;     // MAIL to the final reply
};

struct SendRecord {
  // Each command of the last attempt and its reply; the greeting with an
  // empty command; a command left unanswered without a reply.
  std::vector<CommandReply> dialogue;
  std::string messageId;
  std::optional<TlsDetails> tls;
  // The server certificate's SHA-256, hex digits; empty without TLS.
  std::string certificateSha256;
  // The server's identifier for the message, when its final reply names one.
  std::optional<std::string> serverQueueId;
  SendTimings timings;
  // The bytes of the message written in the data phase.
  uint64_t bytesSent = 0;
  // Attempts after the first.
  unsigned retries = 0;
  // Whether an AUTH exchange ran in the last attempt.
  bool authenticated = false;
};

// Records what a session shows its observer into a SendRecord, and passes
// everything on to next (the --verbose printer) when there is one.
class SendRecorder : public TranscriptObserver {
 public:
  SendRecorder(SendRecord& record, TranscriptObserver* next) : record_(record), next_(next) {}

  // A new attempt: forgets the dialogue and timings of the one before.
  void BeginAttempt();
  // The TCP connection stands.
  void OnConnected();

  void OnCommand(std::string_view line) override;
  void OnReply(const Reply& reply) override;
  void OnMessage(uint64_t bytes) override;
  void OnSecured(const TlsDetails& details) override;

 private:
  using Clock = std::chrono::steady_clock;
  static std::chrono::milliseconds Since(Clock::time_point start);

  SendRecord& record_;
  TranscriptObserver* next_;
  // Indexes into record_.dialogue of the commands still awaiting a reply.
  std::deque<std::size_t> unanswered_;
  Clock::time_point started_;
  std::optional<Clock::time_point> connected_;
  std::optional<Clock::time_point> tlsStarted_;
  std::optional<Clock::time_point> authStarted_;
  std::optional<Clock::time_point> mailStarted_;
};

}  // namespace quillo
