// A TLS client session that does no I/O of its own ("sans-I/O"): the caller
// moves ciphertext between it and the transport. Received bytes go in through
// Feed (or InputSpace + CommitInput), bytes to send come out of
// PendingOutput + ConsumeOutput, and FeedEnd says the peer closed. Every call
// may add output: send PendingOutput after each one.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "tls/tls_settings.h"

namespace quillo {

enum class HandshakeStatus {
  kDone,       // verified and ready for data
  kNeedInput,  // send the pending output, then feed more input
};

enum class ReadStatus {
  kData,             // count bytes of plaintext were read
  kNeedInput,        // no plaintext until more input is fed
  kCloseNotify,      // the peer ended the session cleanly (close_notify)
  kEndWithoutClose,  // the input ended without close_notify: maybe truncated
};

struct ReadResult {
  ReadStatus status = ReadStatus::kNeedInput;
  std::size_t count = 0;
};

// One client connection. Owns its OpenSSL objects; movable, not copyable.
// Every failure is a TlsError; after one, the session only repeats it.
class TlsSession {
 public:
  // Pending output beyond which Write takes nothing until it is drained.
  static constexpr std::size_t kOutputLimit = 256 * 1024;

  // Keeps the settings; no I/O, no OpenSSL work yet.
  explicit TlsSession(TlsSettings settings);
  ~TlsSession();
  TlsSession(TlsSession&&) noexcept;
  TlsSession& operator=(TlsSession&&) noexcept;

  const TlsSettings& Settings() const;

  // Loads the trust store and sets up the connection state; Handshake does
  // it when not done yet. Throws TlsError(kSettings), e.g. for an unreadable
  // CA file or a chain check without a host.
  void Prepare();

  // Advances the handshake: the first call queues the ClientHello. Throws
  // TlsError with the reason the handshake failed (see TlsFailure).
  HandshakeStatus Handshake();
  bool HandshakeDone() const;

  // Received ciphertext, copied in.
  void Feed(std::string_view ciphertext);
  // Room for at least minimum received bytes, to receive into directly;
  // CommitInput(count) then takes the first count bytes of it.
  std::span<char> InputSpace(std::size_t minimum);
  void CommitInput(std::size_t count);
  // The peer closed its side: no more input will come.
  void FeedEnd();

  // Ciphertext waiting to be sent; valid until the next non-const call.
  std::string_view PendingOutput() const;
  // Drops the first count bytes of PendingOutput (those sent).
  void ConsumeOutput(std::size_t count);

  // Encrypts up to kOutputLimit bytes of plaintext into PendingOutput and
  // returns the count taken: all of it in one call when it fits, 0 while
  // PendingOutput holds kOutputLimit or more. Throws TlsError.
  std::size_t Write(std::string_view plaintext);

  // Decrypts into buffer as much as the fed input allows. Reports the peer's
  // close (clean or not) once the plaintext before it has been read, and
  // keeps reporting it. Throws TlsError for a protocol failure.
  ReadResult Read(void* buffer, std::size_t length);
  // Plaintext that Read can hand out now, after decrypting whole records
  // already fed. Throws TlsError like Read.
  std::size_t PendingPlaintext();
  // Whether Read would return something other than kNeedInput (data, the
  // peer's close, or a failure), so a wait for readability can end at once.
  bool ReadReady();

  // Queues one close_notify (once; it does not wait for the peer's). Does
  // nothing before the handshake is done or after a failure. Never throws.
  void Shutdown();

  // After the handshake: protocol version ("TLSv1.3"), cipher suite, the
  // server certificate's subject (one line, RFC 2253) and its SHA-256
  // fingerprint (AA:BB:...); empty before.
  std::string Version() const;
  std::string Cipher() const;
  std::string PeerSubject() const;
  std::string PeerFingerprint() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillo
