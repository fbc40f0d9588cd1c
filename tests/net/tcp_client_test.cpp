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

    const Component* handler = client.GetIOHandler();
    std::vector<Notice> expected;
    if (std::string(host) == "localhost") {
      expected.push_back({handler, Status::hsResolving, "Resolving hostname localhost."});
    }
    expected.push_back({handler, Status::hsConnecting, "Connecting to 127.0.0.1."});
    expected.push_back({&client, Status::hsConnected, "Connected."});
    EXPECT_EQ(notices, expected) << host;

    client.Disconnect();
    EXPECT_EQ(Component::StackUsers(), 1);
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
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      client.Connect();
      FAIL() << "expected SocketError";
    } catch (const SocketError& e) {
      EXPECT_EQ(e.Number(), kWsaConnectionRefused);
      EXPECT_STREQ(e.what(), "Socket Error # 10061\r\nConnection refused.");
    }
    EXPECT_FALSE(client.Connected());
  }
}

TEST(TcpClient, UnknownHostRaises11001) {
  TcpClient client;
  client.SetHost("no-such-host.invalid");
  client.SetPort(25);
  try {
    client.Connect();
    FAIL() << "expected SocketError";
  } catch (const SocketError& e) {
    if (e.Number() == kWsaTryAgain) GTEST_SKIP() << "no resolver reachable";
    EXPECT_EQ(e.Number(), kWsaHostNotFound);
  }
  EXPECT_FALSE(client.Connected());
}

TEST(TcpClient, ConnectWithATimeLimitEndsAPendingConnect) {
  test::BacklogFullListener silent;
  TcpClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(silent.Port());
  try {
    client.Connect(std::chrono::milliseconds(300));
    FAIL() << "expected ConnectTimeout";
  } catch (const ConnectTimeout& e) {
    EXPECT_STREQ(e.what(), "Connect timed out.");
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
  for (TimeLimit limit : {TimeLimit(std::chrono::milliseconds(2000)), kNoTimeLimit}) {
    ScriptedPeer peer({SendLine("220 ready"), Stall()});
    peer.Start();
    TcpClient client;
    client.SetUseNagle(false);
    client.SetHost("127.0.0.1");
    client.SetPort(peer.Port());
    client.Connect(limit);
    client.SetReadTimeout(kSafetyReadTimeout);
    EXPECT_EQ(client.ReadLine(), "220 ready");
    auto* socketHandler = dynamic_cast<SocketIOHandler*>(client.GetIOHandler());
    ASSERT_NE(socketHandler, nullptr);
    int noDelay = 0;
    int length = sizeof noDelay;
    ASSERT_EQ(
        Component::ActiveStack()->SockGetOption(socketHandler->Socket().Handle(), kOptionLevelTcp,
                                                kOptionTcpNoDelay, &noDelay, length),
        0);
    EXPECT_NE(noDelay, 0);
  }
}

}  // namespace
}  // namespace quillo
