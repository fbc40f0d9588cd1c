// Drives a TlsSession over a real loopback socket, the way a transport
// adapter will: send PendingOutput after every call, receive into
// InputSpace when the session needs input, FeedEnd when the peer closes.
// Every wait is bounded; a stall throws std::runtime_error.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tls/tls_session.h"

namespace quillo::test {

class SocketPump {
 public:
  static constexpr int kWaitMs = 20000;

  // Connects to address (an IPv4 or IPv6 loopback literal) and port; throws
  // std::runtime_error.
  SocketPump(const std::string& address, int port, TlsSession& session) : session_(session) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      v4->sin_port = htons(static_cast<uint16_t>(port));
      length = sizeof *v4;
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(static_cast<uint16_t>(port));
      length = sizeof *v6;
    } else {
      throw std::runtime_error("not an IP literal: " + address);
    }
    fd_ = socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    if (connect(fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0 && errno != EINPROGRESS) {
      Close();
      throw std::runtime_error(std::string("connect failed: ") + std::strerror(errno));
    }
    Wait(POLLOUT);
  }
  ~SocketPump() { Close(); }
  SocketPump(const SocketPump&) = delete;
  SocketPump& operator=(const SocketPump&) = delete;

  int Fd() const { return fd_; }

  // The whole handshake; throws what the session throws.
  void Handshake() {
    while (session_.Handshake() == HandshakeStatus::kNeedInput) {
      Flush();
      Receive();
    }
    Flush();
  }

  // Sends all of plaintext.
  void Send(std::string_view plaintext) {
    while (!plaintext.empty()) {
      plaintext.remove_prefix(session_.Write(plaintext));
      Flush();
    }
  }

  // One read: data, or the peer's close; waits for input as long as needed.
  ReadResult Read(char* buffer, std::size_t length) {
    for (;;) {
      const ReadResult result = session_.Read(buffer, length);
      Flush();
      if (result.status != ReadStatus::kNeedInput) return result;
      Receive();
    }
  }

  // Plaintext up to and including the next CRLF.
  std::string ReadLine() {
    for (;;) {
      if (const auto end = lines_.find("\r\n"); end != std::string::npos) {
        std::string line = lines_.substr(0, end + 2);
        lines_.erase(0, end + 2);
        return line;
      }
      char buffer[4096];
      const ReadResult result = Read(buffer, sizeof buffer);
      if (result.status != ReadStatus::kData) throw std::runtime_error("closed within a line");
      lines_.append(buffer, result.count);
    }
  }

  // All plaintext until the peer closes; how it closed goes to end.
  std::string ReadToEnd(ReadStatus& end) {
    std::string text;
    char buffer[65536];
    for (;;) {
      const ReadResult result = Read(buffer, sizeof buffer);
      if (result.status != ReadStatus::kData) {
        end = result.status;
        return text;
      }
      text.append(buffer, result.count);
    }
  }

  // Sends data while reading what comes back, until as many bytes came back.
  std::string Echo(std::string_view data) {
    std::string back;
    std::size_t sent = 0;
    char buffer[65536];
    while (back.size() < data.size()) {
      if (sent < data.size()) sent += session_.Write(data.substr(sent));
      SendSome();
      ReadResult r;
      while ((r = session_.Read(buffer, sizeof buffer)).status == ReadStatus::kData) {
        back.append(buffer, r.count);
      }
      if (r.status != ReadStatus::kNeedInput) throw std::runtime_error("peer closed in echo");
      if (back.size() >= data.size()) break;
      pollfd p{fd_, POLLIN, 0};
      if (!session_.PendingOutput().empty()) p.events |= POLLOUT;
      if (poll(&p, 1, kWaitMs) <= 0) throw std::runtime_error("echo stalled");
      if (p.revents & (POLLIN | POLLHUP | POLLERR)) ReceiveAvailable();
    }
    return back;
  }

  // close_notify, sent.
  void Shutdown() {
    session_.Shutdown();
    Flush();
  }

  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  void Wait(short events) {
    pollfd p{fd_, events, 0};
    if (poll(&p, 1, kWaitMs) <= 0) throw std::runtime_error("socket wait timed out");
  }

  // Sends what the socket takes now.
  void SendSome() {
    for (std::string_view out; !(out = session_.PendingOutput()).empty();) {
      const ssize_t n = send(fd_, out.data(), out.size(), MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n < 0) throw std::runtime_error(std::string("send failed: ") + std::strerror(errno));
      session_.ConsumeOutput(static_cast<std::size_t>(n));
    }
  }

  void Flush() {
    SendSome();
    while (!session_.PendingOutput().empty()) {
      Wait(POLLOUT);
      SendSome();
    }
  }

  void Receive() {
    Wait(POLLIN);
    ReceiveAvailable();
  }

  void ReceiveAvailable() {
    const std::span<char> space = session_.InputSpace(64 * 1024);
    const ssize_t n = recv(fd_, space.data(), space.size(), 0);
    if (n > 0) {
      session_.CommitInput(static_cast<std::size_t>(n));
    } else if (n == 0 || errno == ECONNRESET) {
      session_.FeedEnd();
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
      throw std::runtime_error(std::string("recv failed: ") + std::strerror(errno));
    }
  }

  TlsSession& session_;
  int fd_ = -1;
  std::string lines_;
};

}  // namespace quillo::test
