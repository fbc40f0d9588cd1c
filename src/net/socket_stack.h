// The socket stack: the one object through which every network operation of
// the process passes. Its platform calls return what the platform returns
// (-1 on failure) and record the failure as a Windows Sockets number that
// CheckResult turns into SocketError.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "util/time_limit.h"

namespace quillo {

// A platform socket; kNoSocket when there is none.
using SocketId = int;
inline constexpr SocketId kNoSocket = -1;

inline constexpr int kAddressFamilyInet = 2;
inline constexpr int kAddressFamilyInet6 = 10;
inline constexpr int kSocketTypeStream = 1;
inline constexpr int kProtocolDefault = 0;
// Option level and name of TCP_NODELAY.
inline constexpr int kOptionLevelTcp = 6;
inline constexpr int kOptionTcpNoDelay = 1;
// TCP_QUICKACK (Linux): acknowledge at once instead of up to 40 ms later.
inline constexpr int kOptionTcpQuickAck = 12;
// SockShutdown: no further sending.
inline constexpr int kShutdownSend = 1;
// SockSend: give up at once rather than wait for room.
inline constexpr int kSendNoWait = 0x40;

// A set of at most 64 sockets, the size of a platform socket set.
class SocketList {
 public:
  static constexpr int kCapacity = 64;

  // The socket at index; throws StackSetSizeExceeded outside 0 to Count() - 1.
  SocketId Item(int index) const;
  // Throws StackSetSizeExceeded when the set is full.
  void Add(SocketId socket);
  // Moves the last entry into the freed place; an absent socket changes nothing.
  void Remove(SocketId socket);
  int Count() const { return count_; }
  void Clear() { count_ = 0; }

 private:
  std::array<SocketId, kCapacity> items_{};
  int count_ = 0;
};

// How a connect with a time limit ended.
enum class TimedConnect { kConnected, kFailed, kTimedOut };

// An IP address as text ("192.0.2.1", "2001:db8::1", "fe80::1%eth0") and its
// family, kAddressFamilyInet or kAddressFamilyInet6.
struct IpAddress {
  int family = kAddressFamilyInet;
  std::string text;
  bool operator==(const IpAddress&) const = default;
};

class SocketStack {
 public:
  // Library start-up: the platform needs none, so it only sets LibraryStarted.
  SocketStack();
  SocketStack(const SocketStack&) = delete;
  SocketStack& operator=(const SocketStack&) = delete;

  // True once a stack has been created in this process.
  static bool LibraryStarted();

  // The number most recently fetched by CheckResult, on any thread.
  int LastSocketError() const { return lastSocketError_; }
  // The calling thread's last failure, as a Windows Sockets number.
  int LastSocketErrorNumber() const;
  // False when result is not -1. Otherwise fetches the failure number: true
  // when it is among ignored, else throws SocketError with it.
  bool CheckResult(int64_t result, std::initializer_list<int> ignored = {});
  // Throws SocketError with number and ErrorText(number).
  [[noreturn]] void RaiseError(int number) const;
  // "Socket Error # <number>\r\n<text>".
  static std::string ErrorText(int number);

  // A new socket of the family; throws InvalidSocket when the platform has none.
  SocketId NewSocket(int type, int protocol, int family = kAddressFamilyInet);
  // The addresses to try for host, in order. "LOCALHOST" in any case gives
  // 127.0.0.1 and a dotted quad is taken as it stands, both IPv4 without a
  // lookup; anything else goes to HostByName. Throws SocketError.
  std::vector<IpAddress> Resolve(std::string_view host);
  // Four parts cut at the first three points, each an integer from 0 to 255.
  static bool IsDottedQuad(std::string_view text);
  // An IPv6 address in text form, optionally with a zone ("fe80::1%eth0").
  static bool IsIpv6Literal(std::string_view text);
  // The address of dotted text in network byte order; throws SocketError
  // 10022 when a part is not an integer.
  static uint32_t ParseAddress(std::string_view text);
  // An address in network byte order as dotted text.
  static std::string AddressToText(uint32_t address);

  // Every IPv4 and IPv6 address of a name or literal, in the order the
  // resolver prefers; throws SocketError (11001 unknown name, 11004 no
  // address record, 11002 temporary failure, 11003 other).
  std::vector<IpAddress> HostByName(std::string_view name);
  // The host's name, or an empty text when the platform cannot say.
  std::string LocalHostName();

  // Platform calls. Ports are in host byte order; an empty ip binds to any
  // local address. An ip that does not fit the family throws SocketError 10022.
  SocketId SockCreate(int family, int type, int protocol);
  int SockBind(SocketId socket, int family, std::string_view ip, int port);
  // Blocks until the platform has connected or failed.
  int SockConnect(SocketId socket, int family, std::string_view ip, int port);
  // Connects without blocking and waits for at most limit. After kTimedOut
  // the connect is still pending; closing the socket ends it. After kFailed
  // the failure is recorded as by any call.
  TimedConnect SockConnectWithin(SocketId socket, int family, std::string_view ip, int port,
                                 TimeLimit limit);
  int SockShutdown(SocketId socket, int how);
  int SockClose(SocketId socket);
  // Never raises SIGPIPE: a peer that went away gives -1. With kSendNoWait
  // in flags, a socket that can take nothing now gives -1 with kWsaWouldBlock.
  std::ptrdiff_t SockSend(SocketId socket, const void* buffer, std::size_t length, int flags);
  // 0 when the peer has closed.
  std::ptrdiff_t SockReceive(SocketId socket, void* buffer, std::size_t length, int flags);
  // Waits until a socket of the read list is readable, of the write list
  // writable, or of the error list has an exceptional condition, for at most
  // limit. Each given list is replaced by its ready sockets. Returns how
  // many are ready, 0 on time-out, -1 on failure.
  int SockSelect(SocketList* read, SocketList* write, SocketList* error, TimeLimit limit);
  int SockSetOption(SocketId socket, int level, int name, const void* value, int length);
  int SockGetOption(SocketId socket, int level, int name, void* value, int& length);
  // The local and remote end of a socket; throw SocketError.
  void SockLocalName(SocketId socket, std::string& ip, int& port);
  void SockPeerName(SocketId socket, std::string& ip, int& port);

 private:
  // Records a failure found without a platform call, as the thread's last.
  void SetLastSocketErrorNumber(int number);

  std::atomic<int> lastSocketError_{0};
};

}  // namespace quillo
