/*
 * Tests TcpClient connect and disconnect against local peers: a ScriptedPeer that replays scripted
 * steps, a RefusingPort, and a BacklogFullListener whose connects stay pending. Each test sets
 * host and port, calls Connect with or without a TimeLimit, and checks the status notices, the
 * exceptions raised (AlreadyConnected, SocketError, ConnectError, ConnectTimeout) and the recorded
 * local and remote addresses. The first test also follows the shared Component stack counters,
 * which are expected to rise while a socket handler is attached and fall when it is freed. The
 * last test drives SocketIOHandler::OpenConnection directly over a list of addresses.
 */
#include "net/tcp_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "loopback_session.h"
#include "net/socket_error_table.h"
#include "net/socket_io_handler.h"
#include "support/loopback.h"
#include "support/scripted_peer.h"
#include "util/errors.h"

namespace quillo {
namespace {

using test::Expect;
using test::ScriptedPeer;
using test::SendLine;
using test::Stall;

// One status callback as recorded. The sender pointer lets the test tell notices raised by the
// client from those raised by its socket handler, and the defaulted == lets whole vectors of
// notices be compared at once.
struct Notice {
  const Component* sender;
  Status status;
  std::string text;
  bool operator==(const Notice&) const = default;
};

TEST(TcpClient, ConnectReportsEachStepAndCountsTheHandlerAsAStackUser) {
  for (const char* host : {"localhost", "127.0.0.1"}) {
    ScriptedPeer peer({Stall()});
    peer.Start();
    TcpClient client;
    std::vector<Notice> notices;
    client.SetOnStatus([&](Component& sender, Status status, std::string_view text) {
      notices.push_back({&sender, status, std::string(text)});
    });
    int connectedEvents = 0;
    client.SetOnConnected([&](TcpClient&) { ++connectedEvents; });
    client.SetHost(host);
    client.SetPort(peer.Port());
    EXPECT_EQ(Component::StackUsers(), 1);
    client.Connect();
    EXPECT_EQ(Component::StackUsers(), 2);
    EXPECT_TRUE(client.Connected());
    EXPECT_EQ(connectedEvents, 1);

    // The socket handler reports the steps it takes itself.
    const Component* handler = dynamic_cast<const Component*>(client.GetIOHandler());
    // GetIOHandler gives an IOHandler; this cast succeeds only if the handler is also a Component,
    // which the notice comparison needs as its sender.
    ASSERT_NE(handler, nullptr);
    std::vector<Notice> expected;
    if (std::string(host) == "localhost") {
      expected.push_back({handler, Status::hsResolving, "Resolving hostname localhost."});
    }
    expected.push_back({handler, Status::hsConnecting, "Connecting to 127.0.0.1."});
    // The final Connected notice comes from the client itself, not from its handler.
    expected.push_back({&client, Status::hsConnected, "Connected."});
    EXPECT_EQ(notices, expected) << host;

    client.Disconnect();
    EXPECT_EQ(Component::StackUsers(), 1);
    // Disconnect must free the handler, not only close it.
    EXPECT_EQ(client.GetIOHandler(), nullptr);
  }
  EXPECT_EQ(Component::StackUsers(), 0);
  EXPECT_EQ(Component::ActiveStack(), nullptr);
}

TEST(TcpClient, ConnectWhileConnectedRaisesAndChangesNothing) {
  ScriptedPeer peer({Expect("NOOP"), SendLine("250 ok"), Stall()});
  TcpClient client;
  ConnectToPeer(client, peer);
  EXPECT_THROW(client.Connect(), AlreadyConnected);
  EXPECT_EQ(client.SendCommand("NOOP", {250}), 250);
  peer.Stop();
  EXPECT_TRUE(peer.Failures().empty());
}

TEST(TcpClient, RefusedConnectRaises10061AndAllowsAnotherTry) {
  test::RefusingPort refusing;
  TcpClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(refusing.Port());
  // Two tries show that a failed Connect leaves the client free to try again and fail the same
  // way, rather than raising AlreadyConnected.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      client.Connect();
      FAIL() << "expected SocketError";
    } catch (const SocketError& e) {
      EXPECT_EQ(e.Number(), kWsaConnectionRefused);
      // The message joins the number and the text with CRLF.
      EXPECT_STREQ(e.what(), "Socket Error # 10061\r\nConnection refused.");
    }
    EXPECT_FALSE(client.Connected());
  }
}

TEST(TcpClient, UnknownHostRaises11001) {
  TcpClient client;
  // The .invalid domain is reserved and never resolves, so a working resolver answers host not
  // found.
  client.SetHost("no-such-host.invalid");
  client.SetPort(25);
  try {
    client.Connect();
    FAIL() << "expected SocketError";
  } catch (const SocketError& e) {
    // A kWsaTryAgain result is taken to mean no resolver is reachable here, so the test skips
    // instead of failing.
    if (e.Number() == kWsaTryAgain) GTEST_SKIP() << "no resolver reachable";
    EXPECT_EQ(e.Number(), kWsaHostNotFound);
  }
  EXPECT_FALSE(client.Connected());
}

TEST(TcpClient, ConnectWithATimeLimitEndsAPendingConnect) {
  // Connects to this listener stay pending, so only the time limit can end the attempt.
  test::BacklogFullListener silent;
  TcpClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(silent.Port());
  try {
    client.Connect(std::chrono::milliseconds(300));
    FAIL() << "expected ConnectTimeout";
  } catch (const ConnectTimeout& e) {
    EXPECT_STREQ(e.what(), "Connect timed out.");
    // The time-out reports which kind of wait ran out and the limit it was given.
    EXPECT_EQ(e.Wait(), TimedWait::kConnect);
    EXPECT_EQ(e.Limit(), std::chrono::milliseconds(300));
  }
  EXPECT_FALSE(client.Connected());
}

TEST(TcpClient, ConnectWithATimeLimitKeepsTheSocketErrorNumber) {
  test::RefusingPort refusing;
  TcpClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(refusing.Port());
  try {
    client.Connect(std::chrono::milliseconds(2000));
    FAIL() << "expected ConnectError";
  } catch (const ConnectError& e) {
    EXPECT_EQ(e.Number(), kWsaConnectionRefused);
    EXPECT_STREQ(e.what(), "Socket Error # 10061\r\nConnection refused.");
  }
}

TEST(TcpClient, ConnectWithAndWithoutATimeLimitReachesAListeningPeer) {
  // Both the limited and the unlimited connect paths must end with a usable connection and the
  // Nagle setting applied.
  for (TimeLimit limit : {TimeLimit(std::chrono::milliseconds(2000)), kNoTimeLimit}) {
    ScriptedPeer peer({SendLine("220 ready"), Stall()});
    peer.Start();
    TcpClient client;
    // Turning Nagle off should show as a nonzero TCP_NODELAY value read back from the socket
    // below.
    client.SetUseNagle(false);
    client.SetHost("127.0.0.1");
    client.SetPort(peer.Port());
    client.Connect(limit);
    // The safety read time-out keeps ReadLine from blocking forever if the greeting never comes.
    client.SetReadTimeout(kSafetyReadTimeout);
    EXPECT_EQ(client.ReadLine(), "220 ready");
    auto* socketHandler = dynamic_cast<SocketIOHandler*>(client.GetIOHandler());
    ASSERT_NE(socketHandler, nullptr);
    int noDelay = 0;
    // length starts as the size of the buffer, as getsockopt-style calls expect.
    int length = sizeof noDelay;
    ASSERT_EQ(
        Component::ActiveStack()->SockGetOption(socketHandler->Socket().Handle(), kOptionLevelTcp,
                                                kOptionTcpNoDelay, &noDelay, length),
        0);
    EXPECT_NE(noDelay, 0);
  }
}

TEST(TcpClient, ConnectsToAnIpv6LiteralAndRecordsTheLocalAddress) {
  if (!test::HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  ScriptedPeer peer({SendLine("220 ready"), Stall()});
  // The peer listens on the IPv6 loopback and is started once for both passes.
  peer.Start(test::LoopbackFamily::kIpv6);
  for (TimeLimit limit : {TimeLimit(std::chrono::milliseconds(2000)), kNoTimeLimit}) {
    TcpClient client;
    std::vector<std::string> notices;
    client.SetOnStatus(
        [&](Component&, Status, std::string_view text) { notices.emplace_back(text); });
    client.SetHost("::1");
    client.SetPort(peer.Port());
    // TimeLimit behaves like an optional: empty means kNoTimeLimit.
    if (!limit) {
      // The peer serves only its first connection; this one is only opened.
      client.Connect(limit);
      EXPECT_EQ(client.LocalAddress(), (IpAddress{kAddressFamilyInet6, "::1"}));
      continue;
    }
    client.Connect(limit);
    client.SetReadTimeout(kSafetyReadTimeout);
    EXPECT_EQ(client.ReadLine(), "220 ready");
    // A literal address skips the lookup, so only two notices appear.
    EXPECT_EQ(notices, (std::vector<std::string>{"Connecting to ::1.", "Connected."}))
        << "a literal needs no lookup";
    EXPECT_EQ(client.LocalAddress(), (IpAddress{kAddressFamilyInet6, "::1"}));
    auto* handler = dynamic_cast<SocketIOHandler*>(client.GetIOHandler());
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler->Socket().RemoteIP(), "::1");
    EXPECT_EQ(handler->Socket().RemotePort(), peer.Port());
  }
}

TEST(TcpClient, RecordsTheLocalAddressOfAnIpv4Connection) {
  ScriptedPeer peer({Stall()});
  TcpClient client;
  // No address is known before any connection.
  EXPECT_EQ(client.LocalAddress(), std::nullopt);
  ConnectToPeer(client, peer);
  EXPECT_EQ(client.LocalAddress(), (IpAddress{kAddressFamilyInet, "127.0.0.1"}));
}

// Every address of 127/8 reaches this machine, but a listener bound to
// 127.0.0.1 alone leaves the same port on 127.0.0.2 and 127.0.0.3 refusing.
TEST(SocketIOHandler, TriesEachAddressInTurnAndPassesOutTheLastFailure) {
  const IpAddress refusing{kAddressFamilyInet, "127.0.0.2"};
  const IpAddress alsoRefusing{kAddressFamilyInet, "127.0.0.3"};
  const IpAddress listening{kAddressFamilyInet, "127.0.0.1"};
  const IpAddress ipv6Loopback{kAddressFamilyInet6, "::1"};
  // The result each case must reach: a connection, a refusal raised as a SocketError, or a
  // ConnectTimeout.
  enum class Outcome { kConnected, kRefused, kTimedOut };
  struct Case {
    const char* name;
    std::vector<IpAddress> addresses;
    bool silentListener;  // 127.0.0.1 never accepts: its connect stays pending
    TimeLimit limit;
    Outcome outcome;
  } cases[] = {
      {"the second address answers",
       {refusing, listening},
       false,
       kNoTimeLimit,
       Outcome::kConnected},
      {"the second, within a limit",
       {refusing, listening},
       false,
       std::chrono::seconds(2),
       Outcome::kConnected},
      {"IPv6 refused, then IPv4",
       {ipv6Loopback, listening},
       false,
       std::chrono::seconds(2),
       Outcome::kConnected},
      {"all refused", {refusing, alsoRefusing}, false, kNoTimeLimit, Outcome::kRefused},
      {"a time-out, then refused",
       {listening, refusing},
       true,
       std::chrono::milliseconds(300),
       Outcome::kRefused},
      {"refused, then a time-out",
       {refusing, listening},
       true,
       std::chrono::milliseconds(300),
       Outcome::kTimedOut},
  };
  const bool ipv6 = test::HasIpv6Loopback();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases that start with an IPv6 address are skipped on machines without an IPv6 loopback.
    if (c.addresses.front().family == kAddressFamilyInet6 && !ipv6) continue;
    // Only one of the two listeners is made per case; the other pointer stays null.
    std::unique_ptr<test::BacklogFullListener> silent;
    std::unique_ptr<ScriptedPeer> peer;
    int port = 0;
    if (c.silentListener) {
      silent = std::make_unique<test::BacklogFullListener>();
      port = silent->Port();
    } else {
      peer = std::make_unique<ScriptedPeer>(std::vector<test::PeerStep>{Stall()});
      peer->Start();
      port = peer->Port();
    }
    SocketIOHandler handler;
    std::vector<std::string> notices;
    handler.SetOnStatus(
        [&](Component&, Status, std::string_view text) { notices.emplace_back(text); });
    ConnectRequest request;
    request.port = port;
    request.limit = c.limit;
    std::vector<std::string> tried;
    for (const IpAddress& address : c.addresses)
      tried.push_back("Connecting to " + address.text + ".");
    const auto started = std::chrono::steady_clock::now();
    try {
      handler.OpenConnection(request, c.addresses);
      EXPECT_EQ(c.outcome, Outcome::kConnected);
      EXPECT_TRUE(handler.Connected());
      EXPECT_EQ(handler.Socket().RemoteIP(), "127.0.0.1");
      EXPECT_EQ(handler.LocalAddress(), listening);
    } catch (const SocketError& e) {
      EXPECT_EQ(c.outcome, Outcome::kRefused);
      EXPECT_EQ(e.Number(), kWsaConnectionRefused);
      // ConnectError is expected exactly when the case has a limit; without one the refusal is a
      // plain SocketError.
      EXPECT_EQ(dynamic_cast<const ConnectError*>(&e) != nullptr, c.limit.has_value());
      EXPECT_FALSE(handler.Connected());
    } catch (const ConnectTimeout& e) {
      EXPECT_EQ(c.outcome, Outcome::kTimedOut);
      EXPECT_EQ(e.Limit(), *c.limit);
      EXPECT_FALSE(handler.Connected());
    }
    EXPECT_EQ(notices, tried);
    if (c.limit) {
      const int attempts = static_cast<int>(c.addresses.size());
      // The bound allows each tried address its own limit with slack: two addresses at 300 ms give
      // 3 * 2 * 300 = 1800 ms for the whole call.
      EXPECT_LT(std::chrono::steady_clock::now() - started, 3 * attempts * *c.limit);
    }
  }
}

}  // namespace
}  // namespace quillo
