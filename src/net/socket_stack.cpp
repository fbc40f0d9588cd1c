// The only file that calls the platform's socket functions.
#include "net/socket_stack.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

#include "net/integer_text.h"
#include "net/socket_error_table.h"
#include "util/errors.h"
#include "util/strings.h"

namespace quillo {
namespace {

// Every SocketStack constructor sets this and nothing clears it, so LibraryStarted reports whether
// any stack has been built in the process.
std::atomic<bool> libraryStarted{false};

// The platform keeps one error number per thread; so does the stack.
thread_local int lastThreadError = 0;

// Stores the translated Windows Sockets number rather than errno itself, so LastSocketErrorNumber
// returns the same kind of number that SetLastSocketErrorNumber stores.
void RecordErrno(int errnoValue) {
  lastThreadError = SocketErrorFromErrno(errnoValue);
}

// Passes a result through, recording errno when it is -1.
template <typename T>
T Recorded(T result) {
  // errno is read as soon as the wrapped call returns, before any other library call can change
  // it.
  if (result == -1) RecordErrno(errno);
  return result;
}

// Family values from callers go straight to socket(), MakeAddress and the getaddrinfo results
// without conversion, so they must equal the platform constants.
static_assert(kAddressFamilyInet == AF_INET && kAddressFamilyInet6 == AF_INET6);

// An IPv6 address with its zone ("fe80::1%eth0" or "fe80::1%2"); nothing when
// text is not one.
std::optional<sockaddr_in6> ParseAddress6(std::string_view text) {
  // An embedded NUL would end the C string given to inet_pton early, and text with trailing bytes
  // would then parse as an address.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::size_t percent = text.find('%');
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  const std::string host(text.substr(0, percent));
  // With no '%', substr(0, npos) takes the whole text; otherwise only the part before the zone has
  // to be a valid IPv6 literal.
  if (::inet_pton(AF_INET6, host.c_str(), &address.sin6_addr) != 1) return std::nullopt;
  if (percent != std::string_view::npos) {
    const std::string zone(text.substr(percent + 1));
    // The zone is first taken as an interface name; if_nametoindex gives 0 when no interface has
    // that name.
    address.sin6_scope_id = ::if_nametoindex(zone.c_str());
    if (address.sin6_scope_id == 0) {
      const std::optional<int32_t> number = ReadInteger(zone);
      // Failing that, it must be a positive decimal index made only of digits: "fe80::1%2" gives
      // scope 2, while "%0", "%-1" and "%+2" are refused.
      if (!number || *number <= 0 || zone.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
      }
      address.sin6_scope_id = static_cast<uint32_t>(*number);
    }
  }
  return address;
}

// A socket address of either family, ready for bind and connect.
struct PlatformAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// An empty ip means the wildcard address of the family. The port is cast to 16 bits before the
// byte-order conversion.
PlatformAddress MakeAddress(int family, std::string_view ip, int port) {
  PlatformAddress made;
  if (family == AF_INET6) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    if (!ip.empty()) {
      const std::optional<sockaddr_in6> parsed = ParseAddress6(ip);
      // An IPv6 text that does not parse throws SocketError 10022 here, before bind or connect is
      // attempted.
      if (!parsed) throw SocketError(kWsaInvalidArgument, SocketErrorMessage(kWsaInvalidArgument));
      address = *parsed;
    }
    address.sin6_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&made.storage, &address, sizeof address);
    made.length = sizeof address;
    return made;
  }
  sockaddr_in address{};
  address.sin_family = static_cast<sa_family_t>(family);
  address.sin_port = htons(static_cast<uint16_t>(port));
  // Every family other than AF_INET6 takes the IPv4 layout, and the dotted text is parsed by
  // SocketStack::ParseAddress.
  address.sin_addr.s_addr = ip.empty() ? htonl(INADDR_ANY) : SocketStack::ParseAddress(ip);
  std::memcpy(&made.storage, &address, sizeof address);
  made.length = sizeof address;
  return made;
}

// The family and text of a platform address; IPv6 with its zone, if any.
IpAddress AddressText(const sockaddr* address, socklen_t length) {
  if (address->sa_family == AF_INET6) {
    char text[NI_MAXHOST] = {};
    // NI_NUMERICHOST yields digits plus any zone; if getnameinfo fails, inet_ntop still gives the
    // address, without its zone.
    if (::getnameinfo(address, length, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
      ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    }
    return {kAddressFamilyInet6, text};
  }
  const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
  return {kAddressFamilyInet, SocketStack::AddressToText(v4->sin_addr.s_addr)};
}

void ReadAddress(const sockaddr_storage& address, socklen_t length, std::string& ip, int& port) {
  ip = AddressText(reinterpret_cast<const sockaddr*>(&address), length).text;
  // The port field is chosen by the stored family and converted from network byte order.
  port = address.ss_family == AF_INET6
             ? ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port)
             : ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

// poll() that resumes after signals and keeps the overall limit.
int PollWithin(pollfd* fds, nfds_t count, TimeLimit limit) {
  // One deadline covers every retry, so signals that wake poll() early do not stretch the total
  // wait.
  const Deadline deadline = Deadline::After(limit);
  for (;;) {
    const TimeLimit left = deadline.Remaining();
    // poll() takes an int of milliseconds; longer waits go round again.
    const int wait =
        left ? static_cast<int>(std::min<int64_t>(left->count(), 24 * 3600 * 1000)) : -1;
    // An empty remaining time means wait without end (-1). A remaining time is capped at one day
    // in milliseconds, which fits in an int, and the loop polls again until the real deadline
    // passes.
    const int ready = ::poll(fds, count, wait);
    // EINTR, and a zero result before the deadline, both fall through so the remaining time is
    // worked out again.
    if (ready > 0 || (ready < 0 && errno != EINTR)) return ready;
    if (ready == 0 && deadline.Expired()) return 0;
  }
}

enum class ConnectWait { kDone, kFailed, kTimedOut };

// Waits for a pending connect and fetches its outcome.
ConnectWait FinishConnect(int fd, TimeLimit limit) {
  // A pending connect makes the socket writable once it ends, whether it succeeded or failed, so
  // writability alone does not say which.
  pollfd entry{fd, POLLOUT, 0};
  int ready = PollWithin(&entry, 1, limit);
  if (ready < 0) {
    RecordErrno(errno);
    return ConnectWait::kFailed;
  }
  if (ready == 0) return ConnectWait::kTimedOut;
  int failure = 0;
  socklen_t length = sizeof failure;
  // SO_ERROR holds the connect's own outcome; if getsockopt itself fails, its errno is recorded
  // instead.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length) != 0) failure = errno;
  if (failure != 0) {
    RecordErrno(failure);
    return ConnectWait::kFailed;
  }
  return ConnectWait::kDone;
}

// Keeps the entries of list whose poll results match mask.
void KeepReady(SocketList* list, const pollfd*& entry, short mask) {
  // entry is passed by reference and advanced over this list's entries. Calls must therefore
  // follow the read, write, error order in which SockSelect added them, and a null list consumes
  // none.
  if (list == nullptr) return;
  SocketList ready;
  for (int i = 0; i < list->Count(); ++i, ++entry) {
    if (entry->revents & mask) ready.Add(entry->fd);
  }
  *list = ready;
}

}  // namespace

SocketId SocketList::Item(int index) const {
  // An out-of-range index throws the same error as adding to a full list.
  if (index < 0 || index >= count_) throw StackSetSizeExceeded();
  return items_[static_cast<std::size_t>(index)];
}

void SocketList::Add(SocketId socket) {
  if (count_ == kCapacity) throw StackSetSizeExceeded();
  items_[static_cast<std::size_t>(count_++)] = socket;
}

void SocketList::Remove(SocketId socket) {
  auto end = items_.begin() + count_;
  auto found = std::find(items_.begin(), end, socket);
  // Removing an absent socket does nothing. Otherwise the last entry fills the gap, so the order
  // of entries is not kept.
  if (found == end) return;
  *found = items_[static_cast<std::size_t>(--count_)];
}

SocketStack::SocketStack() {
  libraryStarted = true;
}

bool SocketStack::LibraryStarted() {
  return libraryStarted;
}

int SocketStack::LastSocketErrorNumber() const {
  return lastThreadError;
}

void SocketStack::SetLastSocketErrorNumber(int number) {
  lastThreadError = number;
}

bool SocketStack::CheckResult(int64_t result, std::initializer_list<int> ignored) {
  // Only -1 counts as failure. The thread's number is then saved in lastSocketError_ and either
  // matched against ignored, returning true, or thrown as SocketError.
  if (result != -1) return false;
  lastSocketError_ = LastSocketErrorNumber();
  if (std::find(ignored.begin(), ignored.end(), lastSocketError_.load()) != ignored.end()) {
    return true;
  }
  RaiseError(lastSocketError_);
}

void SocketStack::RaiseError(int number) const {
  throw SocketError(number, ErrorText(number));
}

std::string SocketStack::ErrorText(int number) {
  return SocketErrorMessage(number);
}

SocketId SocketStack::NewSocket(int type, int protocol, int family) {
  SocketId socket = SockCreate(family, type, protocol);
  if (socket == kNoSocket) throw InvalidSocket();
  return socket;
}

std::vector<IpAddress> SocketStack::Resolve(std::string_view host) {
  // localhost, in any letter case, resolves without a lookup to the IPv4 loopback address only.
  if (EqualsNoCase(host, "LOCALHOST")) return {{kAddressFamilyInet, "127.0.0.1"}};
  // A dotted quad comes back as given, while an IPv6 literal still passes through getaddrinfo.
  if (IsDottedQuad(host)) return {{kAddressFamilyInet, std::string(host)}};
  return HostByName(host);
}

bool SocketStack::IsIpv6Literal(std::string_view text) {
  return ParseAddress6(text).has_value();
}

bool SocketStack::IsDottedQuad(std::string_view text) {
  for (int part = 0; part < 4; ++part) {
    std::size_t point = part < 3 ? text.find('.') : std::string_view::npos;
    std::optional<int32_t> value = ReadInteger(text.substr(0, point));
    if (!value || *value < 0 || *value > 255) return false;
    text = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  }
  return true;
}

uint32_t SocketStack::ParseAddress(std::string_view text) {
  uint32_t address = 0;
  // Parts are written in memory order, first part first, which is the network byte order that
  // s_addr holds.
  auto* bytes = reinterpret_cast<unsigned char*>(&address);
  for (int part = 0; part < 4; ++part) {
    std::size_t point = part < 3 ? text.find('.') : std::string_view::npos;
    std::optional<int32_t> value = ReadInteger(text.substr(0, point));
    if (!value) throw SocketError(kWsaInvalidArgument, ErrorText(kWsaInvalidArgument));
    bytes[part] = static_cast<unsigned char>(*value);
    text = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  }
  return address;
}

std::string SocketStack::AddressToText(uint32_t address) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&address);
  std::string text;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) text += '.';
    text += std::to_string(bytes[i]);
  }
  return text;
}

std::vector<IpAddress> SocketStack::HostByName(std::string_view name) {
  // A NUL would cut the name short and look up another host.
  if (name.find('\0') != std::string_view::npos) {
    // CheckResult(-1), given no ignored numbers, then throws SocketError with the number set here,
    // 11001.
    SetLastSocketErrorNumber(kWsaHostNotFound);
    CheckResult(-1);
  }
  addrinfo hints{};
  // AF_UNSPEC asks for both families; SOCK_STREAM keeps to one entry per address rather than one
  // per socket type.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int result = ::getaddrinfo(std::string(name).c_str(), nullptr, &hints, &found);
  // The list is freed whenever found is non-null, including when CheckResult throws below.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
  std::vector<IpAddress> addresses;
  // result is tested in the loop condition, so after a failed lookup found is never walked.
  for (const addrinfo* entry = found; result == 0 && entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET || entry->ai_family == AF_INET6) {
      addresses.push_back(AddressText(entry->ai_addr, entry->ai_addrlen));
    }
  }
  if (addresses.empty()) {
    // A failed lookup is translated through the resolver table. A successful one with no IPv4 or
    // IPv6 entry gives 11004.
    SetLastSocketErrorNumber(result != 0 ? SocketErrorFromResolver(result, errno) : kWsaNoData);
    CheckResult(-1);
  }
  return addresses;
}

std::string SocketStack::LocalHostName() {
  char name[250] = {};
  // The last byte is never passed to gethostname and stays zero, so the copy that follows always
  // finds a terminating NUL.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

SocketId SocketStack::SockCreate(int family, int type, int protocol) {
  // SOCK_CLOEXEC keeps the descriptor out of programs started through exec.
  return Recorded(::socket(family, type | SOCK_CLOEXEC, protocol));
}

int SocketStack::SockBind(SocketId socket, int family, std::string_view ip, int port) {
  const PlatformAddress address = MakeAddress(family, ip, port);
  return Recorded(::bind(socket, address.Get(), address.length));
}

int SocketStack::SockConnect(SocketId socket, int family, std::string_view ip, int port) {
  const PlatformAddress address = MakeAddress(family, ip, port);
  // A failure other than EINTR is recorded and returned at once.
  if (::connect(socket, address.Get(), address.length) == 0) return 0;
  // Interrupted by a signal, the connect goes on in the background.
  if (errno != EINTR) return Recorded(-1);
  // After EINTR the connect carries on in the background, so it is waited for without a limit;
  // FinishConnect records the number of any failure.
  return FinishConnect(socket, kNoTimeLimit) == ConnectWait::kDone ? 0 : -1;
}

TimedConnect SocketStack::SockConnectWithin(SocketId socket, int family, std::string_view ip,
                                            int port, TimeLimit limit) {
  const PlatformAddress address = MakeAddress(family, ip, port);
  int flags = ::fcntl(socket, F_GETFL);
  // The original flags are kept in flags so the blocking mode can be put back after connecting.
  if (flags == -1 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) == -1) {
    RecordErrno(errno);
    return TimedConnect::kFailed;
  }
  // outcome starts as connected for an immediate success. Only a connected socket is switched back
  // to blocking, so a failed or timed-out one is left non-blocking.
  TimedConnect outcome = TimedConnect::kConnected;
  if (::connect(socket, address.Get(), address.length) != 0) {
    // EINTR is treated like EINPROGRESS, because an interrupted connect goes on and its result is
    // fetched by FinishConnect.
    if (errno != EINPROGRESS && errno != EINTR) {
      RecordErrno(errno);
      outcome = TimedConnect::kFailed;
    } else {
      ConnectWait wait = FinishConnect(socket, limit);
      outcome = wait == ConnectWait::kDone     ? TimedConnect::kConnected
                : wait == ConnectWait::kFailed ? TimedConnect::kFailed
                                               : TimedConnect::kTimedOut;
    }
  }
  // The rest of the connection's life uses blocking calls.
  if (outcome == TimedConnect::kConnected && ::fcntl(socket, F_SETFL, flags) == -1) {
    RecordErrno(errno);
    outcome = TimedConnect::kFailed;
  }
  return outcome;
}

int SocketStack::SockShutdown(SocketId socket, int how) {
  return Recorded(::shutdown(socket, how));
}

int SocketStack::SockClose(SocketId socket) {
  return Recorded(::close(socket));
}

std::ptrdiff_t SocketStack::SockSend(SocketId socket, const void* buffer, std::size_t length,
                                     int flags) {
  ssize_t sent;
  do {
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE, which becomes 10058, instead of
    // raising SIGPIPE. kSendNoWait adds MSG_DONTWAIT, so a full buffer fails with EAGAIN, which
    // becomes 10035.
    sent = ::send(socket, buffer, length,
                  MSG_NOSIGNAL | ((flags & kSendNoWait) != 0 ? MSG_DONTWAIT : 0));
  } while (sent == -1 && errno == EINTR);
  return Recorded(sent);
}

std::ptrdiff_t SocketStack::SockReceive(SocketId socket, void* buffer, std::size_t length,
                                        int flags) {
  ssize_t received;
  do {
    // Interrupted calls are retried, so a signal never comes back as a failure.
    received = ::recv(socket, buffer, length, flags);
  } while (received == -1 && errno == EINTR);
  return Recorded(received);
}

int SocketStack::SockSelect(SocketList* read, SocketList* write, SocketList* error,
                            TimeLimit limit) {
  // A negative limit is refused as 10022 before any polling.
  if (limit && limit->count() < 0) {
    SetLastSocketErrorNumber(kWsaInvalidArgument);
    return -1;
  }
  // poll() rather than select(): a descriptor above FD_SETSIZE stays safe.
  std::array<pollfd, 3 * SocketList::kCapacity> entries{};
  // Each of the three lists holds at most kCapacity entries, which is the size reserved for each
  // in entries.
  nfds_t count = 0;
  auto add = [&](SocketList* list, short events) {
    for (int i = 0; list != nullptr && i < list->Count(); ++i) {
      entries[count++] = pollfd{list->Item(i), events, 0};
    }
  };
  add(read, POLLIN);
  add(write, POLLOUT);
  add(error, POLLPRI);
  int ready = PollWithin(entries.data(), count, limit);
  if (ready < 0) {
    RecordErrno(errno);
    return -1;
  }
  for (nfds_t i = 0; i < count; ++i) {
    // POLLNVAL marks a descriptor that is not open; one such entry fails the whole call with
    // 10038.
    if (entries[i].revents & POLLNVAL) {
      SetLastSocketErrorNumber(kWsaNotSocket);
      return -1;
    }
  }
  // A closed or failed socket counts as readable and writable, as in select().
  const pollfd* entry = entries.data();
  KeepReady(read, entry, POLLIN | POLLHUP | POLLERR);
  KeepReady(write, entry, POLLOUT | POLLHUP | POLLERR);
  KeepReady(error, entry, POLLPRI | POLLERR);
  int total = 0;
  // The total counts ready entries over all lists, so a socket ready for both reading and writing
  // counts twice.
  for (SocketList* list : {read, write, error}) total += list != nullptr ? list->Count() : 0;
  return total;
}

int SocketStack::SockSetOption(SocketId socket, int level, int name, const void* value,
                               int length) {
  return Recorded(::setsockopt(socket, level, name, value, static_cast<socklen_t>(length)));
}

int SocketStack::SockGetOption(SocketId socket, int level, int name, void* value, int& length) {
  // length carries the buffer size in and the size the platform wrote out.
  auto size = static_cast<socklen_t>(length);
  int result = Recorded(::getsockopt(socket, level, name, value, &size));
  length = static_cast<int>(size);
  return result;
}

void SocketStack::SockLocalName(SocketId socket, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  // CheckResult throws SocketError on failure, so ReadAddress only ever sees an address the
  // platform filled in.
  CheckResult(Recorded(::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length)));
  ReadAddress(address, length, ip, port);
}

void SocketStack::SockPeerName(SocketId socket, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  CheckResult(Recorded(::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length)));
  ReadAddress(address, length, ip, port);
}

}  // namespace quillo
