/*
 * Keeps the shared SendRecord up to date from the observer callbacks of one SMTP session, handing
 * each callback on to the next observer before recording it. BeginAttempt must run before every
 * attempt: it clears the per-attempt fields and restarts the clock, while messageId and retries
 * carry over. Each command stores its dialogue index in unanswered_, and each reply fills the
 * oldest one, so pipelined commands get their replies in order.
 */
#include "app/send_record.h"

#include "util/strings.h"

namespace quillo {

std::chrono::milliseconds SendRecorder::Since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

void SendRecorder::BeginAttempt() {
  record_.dialogue.clear();
  record_.tls.reset();
  record_.certificateSha256.clear();
  record_.serverQueueId.reset();
  record_.timings = {};
  record_.bytesSent = 0;
  record_.authenticated = false;
  unanswered_.clear();
  started_ = Clock::now();
  connected_.reset();
  tlsStarted_.reset();
  authStarted_.reset();
  mailStarted_.reset();
}

void SendRecorder::OnConnected() {
  connected_ = Clock::now();
  // Measured from BeginAttempt, so the connect timing includes resolving the host.
  record_.timings.connect = Since(started_);
  // With TLS from the first byte the handshake follows at once.
  tlsStarted_ = connected_;
}

void SendRecorder::OnCommand(std::string_view line) {
  if (next_) next_->OnCommand(line);
  // A STARTTLS resets the start to the command's time, so the TLS timing then covers only the
  // upgrade, not the session before it.
  if (StartsWithNoCase(line, "STARTTLS")) tlsStarted_ = Clock::now();
  // Only the first AUTH starts the clock; authenticated means an AUTH was sent, not that the
  // server accepted it.
  if (StartsWithNoCase(line, "AUTH ") && !authStarted_) {
    authStarted_ = Clock::now();
    record_.authenticated = true;
  }
  if (StartsWithNoCase(line, "MAIL ") && !mailStarted_) mailStarted_ = Clock::now();
  unanswered_.push_back(record_.dialogue.size());
  record_.dialogue.push_back({std::string(line), Reply()});
}

void SendRecorder::OnReply(const Reply& reply) {
  if (next_) next_->OnReply(reply);
  if (unanswered_.empty()) {
    // The greeting, or a reply nothing asked for.
    record_.dialogue.push_back({std::string(), reply});
    return;
  }
  CommandReply& exchange = record_.dialogue[unanswered_.front()];
  unanswered_.pop_front();
  exchange.reply = reply;
  // A 3xx reply, such as a 334 challenge, is intermediate and does not end the authentication
  // timing.
  const bool final = reply.NumericCode() < 300 || reply.NumericCode() >= 400;
  if (authStarted_ && !record_.timings.authentication && final) {
    record_.timings.authentication = Since(*authStarted_);
  }
  // Every BDAT reply overwrites the transaction timing and queue id, so the last chunk's reply is
  // the one kept.
  if (exchange.command == "." || StartsWithNoCase(exchange.command, "BDAT ")) {
    if (mailStarted_) record_.timings.transaction = Since(*mailStarted_);
    if (reply.NumericCode() == 250) record_.serverQueueId = QueueIdOf(reply);
  }
}

void SendRecorder::OnMessage(uint64_t bytes) {
  if (next_) next_->OnMessage(bytes);
  record_.bytesSent += bytes;
}

void SendRecorder::OnSecured(const TlsDetails& details) {
  if (next_) next_->OnSecured(details);
  record_.tls = details;
  if (tlsStarted_) record_.timings.tls = Since(*tlsStarted_);
}

}  // namespace quillo
