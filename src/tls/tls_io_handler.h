// The TLS transport: an IOHandler that takes over an open plain transport
// (a connected socket handler) and carries the connection's bytes through a
// TlsSession. Waits and receives are those of the transport it wraps, so the
// connection's time limits bound them as before.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/io_handler.h"
#include "tls/tls_session.h"
#include "tls/tls_settings.h"
#include "util/time_limit.h"

namespace quillo {

// How the peer has ended the TLS session, as far as received.
enum class TlsPeerEnd {
  kOpen,                // no end seen yet
  kCloseNotify,         // a clean end: close_notify before the transport closed
  kWithoutCloseNotify,  // the transport closed without close_notify: maybe truncated
};

// Follows the IOHandler contract: WaitReadable is true at once while
// decrypted bytes (or the peer's end) are held; SendBytes encrypts and
// returns 0 only while a full output buffer waits for the transport.
// Failures of the session are TlsError; the transport's pass out unchanged.
class TlsIOHandler : public IOHandler {
 public:
  // Largest block asked of one receive on the wrapped transport.
  static constexpr std::size_t kReceiveBlock = 32 * 1024;

  // Takes over inner, open and not yet spoken to in TLS; no I/O yet.
  TlsIOHandler(std::unique_ptr<IOHandler> inner, TlsSettings settings);
  // Frees the wrapped transport, which closes it; sends nothing.
  ~TlsIOHandler() override;

  // Runs the handshake: all of it by whole, each wait for the server at most
  // eachWait. Throws TlsError (kTimeout when a limit passes first, the
  // verification result, kPlainTextPeer, ...) after sending OpenSSL's alert
  // if the transport takes it, ClosedSocket after Close, and the transport's
  // failures.
  void Handshake(Deadline whole, TimeLimit eachWait);

  // Queues one close_notify, hands it to the transport if it takes it now,
  // and closes the transport; never waits for the peer's, never throws.
  void Close() override;
  bool Connected() const override;
  // True once the handshake is done.
  bool Secure() const override;
  // The wrapped transport's.
  std::optional<IpAddress> LocalAddress() const override;
  bool WaitReadable(TimeLimit limit) override;
  bool WaitWritable(TimeLimit limit) override;
  // Decrypted bytes; 0 at the peer's end, clean or not (PeerEnd tells which).
  std::size_t ReceiveBytes(void* buffer, std::size_t length) override;
  std::size_t SendBytes(std::string_view bytes) override;

  // How the peer has ended the session; kWithoutCloseNotify is harmless
  // after a final reply and a failure inside a reply or a data phase.
  TlsPeerEnd PeerEnd() const { return peerEnd_; }
  // After the handshake: protocol version ("TLSv1.3"), cipher suite, the
  // server certificate's subject and SHA-256 fingerprint; empty before.
  std::string Version() const { return session_.Version(); }
  std::string Cipher() const { return session_.Cipher(); }
  std::string PeerSubject() const { return session_.PeerSubject(); }
  std::string PeerFingerprint() const { return session_.PeerFingerprint(); }

 private:
  // One receive from the transport into the session; its end ends the input.
  void Pull();
  // Hands the transport what it takes now of the pending output.
  void TrySend();
  // TrySend, dropping a transport failure: a write will report it.
  void TrySendQuietly() noexcept;
  // Sends all pending output; false when deadline or a wait of eachWait
  // passes first.
  bool Flush(Deadline deadline, TimeLimit eachWait);
  void ThrowIfClosed() const;

  TlsSession session_;
  std::unique_ptr<IOHandler> inner_;
  TlsPeerEnd peerEnd_ = TlsPeerEnd::kOpen;
  bool closed_ = false;
};

}  // namespace quillo
