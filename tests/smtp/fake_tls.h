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
      return SecuredTransport{std::make_unique<Front>(secure_.Io(), std::move(plain), encrypted_),
                              TlsDetails{"TLSv1.3", "TLS_AES_128_GCM_SHA256", "CN=mx.example"}};
    };
  }

  int Handshakes() const { return handshakes_; }
  const Deadline& LastWhole() const { return lastWhole_; }
  TimeLimit LastEachWait() const { return lastEachWait_; }
  // The dialogue after the handshake.
  InMemoryScript& Secure() { return secure_; }

 private:
  // Forwards to the script of the encrypted dialogue; owns the plain
  // transport underneath and closes it with itself.
  class Front : public IOHandler {
   public:
    Front(ScriptedIOHandler& target, std::unique_ptr<IOHandler> plain, bool encrypted)
        : target_(target), plain_(std::move(plain)), encrypted_(encrypted) {}

    void Close() override {
      target_.Close();
      if (plain_) plain_->Close();
    }
    bool Connected() const override { return target_.Connected(); }
    bool Secure() const override { return encrypted_; }
    bool WaitReadable(TimeLimit limit) override { return target_.WaitReadable(limit); }
    bool WaitWritable(TimeLimit limit) override { return target_.WaitWritable(limit); }
    std::size_t ReceiveBytes(void* buffer, std::size_t length) override {
      return target_.ReceiveBytes(buffer, length);
    }
    std::size_t SendBytes(std::string_view bytes) override { return target_.SendBytes(bytes); }

   private:
    ScriptedIOHandler& target_;
    std::unique_ptr<IOHandler> plain_;
    bool encrypted_;
  };

  InMemoryScript secure_;
  std::optional<TlsError> failure_;
  bool encrypted_ = true;
  int handshakes_ = 0;
  Deadline lastWhole_;
  TimeLimit lastEachWait_;
};

}  // namespace quillo::test
