// A TLS server made of an OpenSSL SSL object over memory BIOs, for driving a
// TlsSession without sockets: the test moves the bytes, so it can cut, drop
// or corrupt them and see exactly what the server got.
#pragma once

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/test_certificates.h"
#include "tls/tls_session.h"

namespace quillo::test {

class MemoryServer {
 public:
  // A server presenting files; maxVersion (e.g. TLS1_2_VERSION) caps the
  // protocol, 0 leaves OpenSSL's default. Throws std::runtime_error.
  explicit MemoryServer(const CertificateFiles& files, int maxVersion = 0)
      : context_(SSL_CTX_new(TLS_server_method())) {
    if (!context_ || SSL_CTX_use_certificate_chain_file(context_.get(), files.cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context_.get(), files.key.c_str(), SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("server certificate not loaded: " + files.cert);
    }
    if (maxVersion != 0) SSL_CTX_set_max_proto_version(context_.get(), maxVersion);
    ssl_.reset(SSL_new(context_.get()));
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl_.get(), in_, out_);
    SSL_set_accept_state(ssl_.get());
  }

  // Ciphertext from the client.
  void Receive(std::string_view bytes) {
    if (!bytes.empty()) BIO_write(in_, bytes.data(), static_cast<int>(bytes.size()));
  }
  // Moves all of the client's pending output here.
  void ReceiveFrom(TlsSession& client) {
    const std::string_view bytes = client.PendingOutput();
    Receive(bytes);
    client.ConsumeOutput(bytes.size());
  }
  // Ciphertext the server has queued, taken out.
  std::string TakeOutput() {
    std::string bytes(static_cast<std::size_t>(BIO_ctrl_pending(out_)), '\0');
    if (!bytes.empty()) BIO_read(out_, bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
  }

  // One handshake step; true once it is complete.
  bool Step() {
    if (SSL_is_init_finished(ssl_.get())) return true;
    const int result = SSL_do_handshake(ssl_.get());
    ERR_clear_error();
    return result == 1;
  }
  bool HandshakeFinished() const { return SSL_is_init_finished(ssl_.get()) != 0; }
  // The SNI name the client sent; empty when none.
  std::string ServerName() const {
    const char* name = SSL_get_servername(ssl_.get(), TLSEXT_NAMETYPE_host_name);
    return name ? name : "";
  }

  // Plaintext decrypted from what was received so far.
  std::string Read() {
    std::string text;
    char buffer[65536];
    std::size_t count = 0;
    while (SSL_read_ex(ssl_.get(), buffer, sizeof buffer, &count) == 1) text.append(buffer, count);
    ERR_clear_error();
    return text;
  }
  // Whether the last Read stopped at the client's close_notify.
  bool SawCloseNotify() const {
    return (SSL_get_shutdown(ssl_.get()) & SSL_RECEIVED_SHUTDOWN) != 0;
  }
  void Write(std::string_view text) {
    std::size_t written = 0;
    ASSERT_EQ(SSL_write_ex(ssl_.get(), text.data(), text.size(), &written), 1);
  }
  void SendCloseNotify() { SSL_shutdown(ssl_.get()); }

 private:
  struct ContextFree {
    void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
  };
  struct SslFree {
    void operator()(SSL* p) const { SSL_free(p); }
  };
  std::unique_ptr<SSL_CTX, ContextFree> context_;
  std::unique_ptr<SSL, SslFree> ssl_;
  BIO* in_ = nullptr;   // owned by ssl_
  BIO* out_ = nullptr;  // owned by ssl_
};

// Feeds bytes to the client in pieces of at most chunk bytes, advancing its
// handshake after each piece while it is not done.
inline void FeedInPieces(TlsSession& client, std::string_view bytes, std::size_t chunk) {
  while (!bytes.empty()) {
    const std::size_t take = std::min(chunk, bytes.size());
    client.Feed(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (!client.HandshakeDone()) client.Handshake();
  }
}

// Runs the handshake over memory until the client is done; throws what the
// client throws. Server bytes reach the client in pieces of at most chunk.
inline void ConnectInMemory(TlsSession& client, MemoryServer& server,
                            std::size_t chunk = std::string::npos) {
  for (int round = 0; round < 20; ++round) {
    const bool done = client.Handshake() == HandshakeStatus::kDone;
    server.ReceiveFrom(client);
    server.Step();
    const std::string reply = server.TakeOutput();
    if (done) {
      // Session tickets and the like wait for the client's first read.
      client.Feed(reply);
      return;
    }
    FeedInPieces(client, reply, chunk);
  }
  throw std::runtime_error("handshake did not end");
}

}  // namespace quillo::test
