/*
 * Tests the socket layer: the table of error numbers and texts, the mapping from errno and
 * resolver codes to those numbers, result checking, address parsing and resolving, SocketList,
 * SocketStack's select, and SocketHandle's connect, wait and bind. Tests that need a peer make one
 * on loopback through the support helpers. LoopbackPair gives a socket made by the stack,
 * connected to an accepted Descriptor. Some tests make their own SocketStack, which also starts
 * the socket library.
 */
#include "net/socket_stack.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "net/socket_error_table.h"
#include "net/socket_handle.h"
#include "support/loopback.h"
#include "util/errors.h"

namespace quillo {
namespace {

// Each message is "Socket Error # " and the number, then CR LF and the text from the table, byte
// for byte including any trailing space. Numbers with no text end after the CR LF.
TEST(SocketErrorTable, MessageIsNumberAndFixedText) {
  struct Case {
    int number;
    std::string message;
  } cases[] = {
      {10061, "Socket Error # 10061\r\nConnection refused."},
      {10035, "Socket Error # 10035\r\nOperation would block. "},
      {10066, "Socket Error # 10066\r\nDirectory not empty"},
      {11001, "Socket Error # 11001\r\nHost not found."},
      {11004, "Socket Error # 11004\r\n"},
      {10107, "Socket Error # 10107\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(SocketStack::ErrorText(c.number), c.message) << c.number;
}

TEST(SocketErrorTable, NativeFailuresMapToWindowsSocketsNumbers) {
  struct Case {
    int errnoValue;
    int number;
  } errnos[] = {{ECONNREFUSED, 10061}, {ETIMEDOUT, 10060},  {ENETUNREACH, 10051},
                {EHOSTUNREACH, 10065}, {EADDRINUSE, 10048}, {ECONNABORTED, 10053},
                {ECONNRESET, 10054},   {EPIPE, 10058},      {ESHUTDOWN, 10058},
                {EBADF, 10009},        {ENOTSOCK, 10038},   {EWOULDBLOCK, 10035},
                {ENOENT, 10107}};
  for (const Case& c : errnos) EXPECT_EQ(SocketErrorFromErrno(c.errnoValue), c.number);

  Case resolver[] = {{EAI_NONAME, 11001},
                     {EAI_AGAIN, 11002},
                     {EAI_FAIL, 11003},
                     {EAI_NODATA, 11004},
                     {EAI_ADDRFAMILY, 11004}};
  for (const Case& c : resolver) EXPECT_EQ(SocketErrorFromResolver(c.errnoValue, 0), c.number);
  // For EAI_SYSTEM, the errno given as the second argument is mapped instead.
  EXPECT_EQ(SocketErrorFromResolver(EAI_SYSTEM, ECONNREFUSED), 10061);
}

// CheckResult returns false for 0. On failure it records the number, then returns true if the
// number is in the ignore list, and otherwise throws SocketError.
TEST(SocketStack, CheckResultRaisesUnlessTheNumberIsIgnored) {
  SocketStack stack;
  EXPECT_TRUE(SocketStack::LibraryStarted());
  EXPECT_FALSE(stack.CheckResult(0));
  // Closing no descriptor fails with EBADF, the Windows Sockets number 10009.
  EXPECT_TRUE(stack.CheckResult(stack.SockClose(-1), {10009}));
  EXPECT_EQ(stack.LastSocketError(), 10009);
  try {
    stack.CheckResult(stack.SockClose(-1), {10053});
    FAIL() << "expected SocketError";
  } catch (const SocketError& e) {
    EXPECT_EQ(e.Number(), 10009);
    EXPECT_STREQ(e.what(), "Socket Error # 10009\r\nBad file number.");
  }
}

// Leading blanks are allowed, and parts may be written in other notations. There must be exactly
// four non-empty parts, none above 255.
TEST(SocketStack, DottedQuadTest) {
  struct Case {
    const char* text;
    bool dotted;
  } cases[] = {
      {"10.0.0.1", true}, {"010.000.000.001", true}, {" 1.2.3.4", true},   {"0x7f.0.0.$1", true},
      {"10.0.0", false},  {"10.0.0.1.", false},      {"1.2.3.4.5", false}, {"256.0.0.1", false},
      {"1..2.3", false},  {"mail.example", false},   {"", false}};
  for (const Case& c : cases) EXPECT_EQ(SocketStack::IsDottedQuad(c.text), c.dotted) << c.text;
}

// Names of localhost in any case give the loopback address. IPv4 literals come back as written,
// and IPv6 literals in canonical form with any scope kept.
TEST(SocketStack, ResolveGivesEachAddressWithItsFamily) {
  using Addresses = std::vector<IpAddress>;
  const IpAddress loopback{kAddressFamilyInet, "127.0.0.1"};
  struct Case {
    const char* host;
    Addresses addresses;
  } cases[] = {
      {"localhost", {loopback}},
      {"LocalHost", {loopback}},
      {"LOCALHOST", {loopback}},
      {"127.0.0.1", {loopback}},
      // Taken as it stands: a lookup would read 010 as octal and rewrite it.
      {"192.168.001.010", {{kAddressFamilyInet, "192.168.001.010"}}},
      {"::1", {{kAddressFamilyInet6, "::1"}}},
      {"2001:DB8:0::0:1", {{kAddressFamilyInet6, "2001:db8::1"}}},
      {"::ffff:192.0.2.1", {{kAddressFamilyInet6, "::ffff:192.0.2.1"}}},
      {"fe80::1%lo", {{kAddressFamilyInet6, "fe80::1%lo"}}},
  };
  SocketStack stack;
  for (const Case& c : cases) {
    const Addresses found = stack.Resolve(c.host);
    ASSERT_EQ(found.size(), c.addresses.size()) << c.host;
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].family, c.addresses[i].family) << c.host;
      EXPECT_EQ(found[i].text, c.addresses[i].text) << c.host;
    }
  }
}

// A scope must follow the %, and an interface name must exist. Brackets, trailing text and an
// embedded NUL are rejected.
TEST(SocketStack, Ipv6LiteralTest) {
  struct Case {
    std::string text;
    bool literal;
  } cases[] = {
      {"::1", true},        {"2001:db8::1", true},   {"::ffff:192.0.2.1", true},
      {"fe80::1%lo", true}, {"fe80::1%1", true},     {"fe80::1%no-such-interface", false},
      {"fe80::1%", false},  {"[::1]", false},        {"::1:2525:x", false},
      {"1.2.3.4", false},   {"mail.example", false}, {std::string("::1\0x", 5), false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(SocketStack::IsIpv6Literal(c.text), c.literal) << c.text;
}

TEST(SocketStack, UnknownHostRaisesHostNotFound) {
  SocketStack stack;
  try {
    stack.Resolve("no-such-host.invalid");
    FAIL() << "expected SocketError";
  } catch (const SocketError& e) {
    // A temporary resolver failure means the lookup could not be tried, so the test is skipped
    // rather than failed.
    if (e.Number() == kWsaTryAgain) GTEST_SKIP() << "no resolver reachable";
    EXPECT_EQ(e.Number(), 11001);
    EXPECT_STREQ(e.what(), "Socket Error # 11001\r\nHost not found.");
  }
}

TEST(SocketStack, AddressesReadEachPartAsAnInteger) {
  // A leading zero stays decimal ("010" is 10), while "0x" and "$" mark hex.
  EXPECT_EQ(SocketStack::AddressToText(SocketStack::ParseAddress("010.0x1.$ff.1")), "10.1.255.1");
  try {
    SocketStack::ParseAddress("1.2.x");
    FAIL() << "expected SocketError";
  } catch (const SocketError& e) {
    EXPECT_EQ(e.Number(), kWsaInvalidArgument);
  }
}

// Both adding past kCapacity and reading at index kCapacity throw StackSetSizeExceeded.
TEST(SocketList, HoldsAtMost64Sockets) {
  SocketList list;
  for (int i = 0; i < SocketList::kCapacity; ++i) list.Add(100 + i);
  EXPECT_THROW(list.Add(999), StackSetSizeExceeded);
  EXPECT_THROW(list.Item(64), StackSetSizeExceeded);
  list.Remove(100);
  EXPECT_EQ(list.Count(), 63);
  // Remove fills the hole with the last entry, 100 + 63 = 163, so the order is not kept.
  EXPECT_EQ(list.Item(0), 163);  // the last entry took the freed place
}

// A connected pair: the stack's socket and the accepted end.
struct LoopbackPair {
  explicit LoopbackPair(SocketStack& stack) {
    int port = 0;
    // The listener is no longer needed once the connection is accepted, and is closed when the
    // constructor ends.
    Descriptor listener = test::ListenOnLoopback(1, port);
    socket = stack.NewSocket(kSocketTypeStream, kProtocolDefault);
    stack.CheckResult(stack.SockConnect(socket, kAddressFamilyInet, "127.0.0.1", port));
    accepted = test::AcceptConnection(listener.Get());
  }
  // The pair does not close this socket; the test that uses it wraps it in a Descriptor.
  SocketId socket = kNoSocket;
  Descriptor accepted;
};

TEST(SocketStack, SelectWorksOnDescriptorsAboveFdSetSize) {
  SocketStack stack;
  LoopbackPair pair(stack);
  Descriptor owned(pair.socket);
  // The duplicate lies above 1500, past what a fixed-size fd_set holds, so SockSelect must handle
  // descriptors at any number.
  Descriptor high = test::DuplicateAbove(pair.socket, 1500);
  if (!high.Valid()) GTEST_SKIP() << "descriptor limit below 1500";

  SocketList read;
  read.Add(high.Get());
  // With nothing to read and a zero wait, select returns 0 and removes the socket from the list.
  EXPECT_EQ(stack.SockSelect(&read, nullptr, nullptr, std::chrono::milliseconds(0)), 0);
  EXPECT_EQ(read.Count(), 0);

  ASSERT_EQ(test::WriteSome(pair.accepted.Get(), "x", 1), 1);
  // The socket is added again because the previous select emptied the list.
  read.Add(high.Get());
  SocketList write;
  write.Add(high.Get());
  // The return value counts ready entries across both lists.
  EXPECT_EQ(stack.SockSelect(&read, &write, nullptr, kNoTimeLimit), 2);
  EXPECT_EQ(read.Count(), 1);
  EXPECT_EQ(write.Count(), 1);
}

TEST(SocketHandle, WaitReadable) {
  SocketStack stack;
  SocketHandle handle(stack);
  // A handle with no socket allocated reports the connection as closed.
  EXPECT_THROW(handle.WaitReadable(std::chrono::milliseconds(0)), ConnectionClosedGracefully);

  int port = 0;
  Descriptor listener = test::ListenOnLoopback(1, port);
  handle.Allocate();
  handle.SetRemote("127.0.0.1", port);
  ASSERT_EQ(handle.ConnectToPeer(kAddressFamilyInet), 0);
  EXPECT_EQ(handle.RemotePort(), port);
  Descriptor accepted = test::AcceptConnection(listener.Get());
  EXPECT_FALSE(handle.WaitReadable(std::chrono::milliseconds(0)));
  ASSERT_EQ(test::WriteSome(accepted.Get(), "x", 1), 1);
  EXPECT_TRUE(handle.WaitReadable(kNoTimeLimit));
  handle.Close();
  // A second Close is allowed, and the handle stays unallocated.
  handle.Close();
  EXPECT_FALSE(handle.Allocated());
}

TEST(SocketHandle, BindTakesAFreePortOrReportsWhyNot) {
  SocketStack stack;
  int busy = 0;
  Descriptor listener = test::ListenOnLoopback(1, busy);

  SocketHandle any(stack);
  any.Allocate();
  // With no IP or port set, Bind takes a free port, so Port() is no longer 0.
  any.Bind();
  EXPECT_NE(any.Port(), 0);

  SocketHandle fixed(stack);
  fixed.Allocate();
  fixed.SetIP("127.0.0.1");
  fixed.SetPort(busy);
  // The port is already taken by the listener.
  EXPECT_THROW(fixed.Bind(), CouldNotBindSocket);

  SocketHandle reversed(stack);
  reversed.Allocate();
  reversed.SetClientPortMin(5001);
  reversed.SetClientPortMax(5000);
  try {
    reversed.Bind();
    FAIL() << "expected InvalidPortRange";
  } catch (const InvalidPortRange& e) {
    // A minimum above the maximum is rejected before any bind, and the message shows both bounds.
    EXPECT_STREQ(e.what(), "Invalid Port Range (5001 - 5000)");
  }

  SocketHandle range(stack);
  range.Allocate();
  range.SetIP("127.0.0.1");
  range.SetClientPortMin(busy);
  // A range whose only port is busy leaves no port to bind, and the message names the range.
  range.SetClientPortMax(busy);
  try {
    range.Bind();
    FAIL() << "expected CannotBindPortInRange";
  } catch (const CannotBindPortInRange& e) {
    std::string port = std::to_string(busy);
    EXPECT_EQ(e.what(), "Can not bind in port range (" + port + " - " + port + ")");
  }
}

}  // namespace
}  // namespace quillo
