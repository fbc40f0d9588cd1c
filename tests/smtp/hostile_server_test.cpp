// Scripted servers on the loopback that try to hold the client past its time
// limit or to keep a core busy: each session ends with the right error within
// about the limit (under three times it) and a few seconds of CPU.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "smtp/smtp_client.h"
#include "smtp_session.h"
#include "support/scripted_peer.h"
#include "util/errors.h"

namespace quillo {
namespace {

using test::PeerStep;
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kLimit = 1s;
// Loose on purpose: the faults these cases catch cost minutes or hours.
constexpr std::chrono::seconds kCpuBound{5};

std::chrono::duration<double> ThreadCpuTime() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

std::string Repeat(std::string_view text, std::size_t count) {
  std::string repeated;
  repeated.reserve(text.size() * count);
  for (std::size_t i = 0; i < count; ++i) repeated += text;
  return repeated;
}

// Bytes sent one piece of the given size at a time, 50 ms apart: each receive
// comes well within the limit, the whole would take many times it.
PeerStep Drip(const std::string& bytes, std::size_t piece = 1) {
  return test::SendInPieces(bytes, std::vector<std::size_t>(bytes.size() / piece, piece), 50ms);
}

// An EHLO reply of lines of 2,300 distinct AUTH names each (13.8 KB a line).
std::string AuthFlood(std::size_t lines) {
  std::string reply = "250-mx.example\r\n";
  std::size_t counter = 0;
  for (std::size_t i = 0; i < lines; ++i) {
    reply += "250-AUTH";
    for (int j = 0; j < 2300; ++j, ++counter) {
      reply += ' ';
      for (std::size_t n = counter, k = 0; k < 5; ++k, n /= 26) reply += char('A' + n % 26);
    }
    reply += "\r\n";
  }
  return reply + "250 SIZE 1000000\r\n";
}

// A body of 64 MiB made as it is read, more than the loopback's buffers hold.
class BigBody : public LineSource {
 public:
  void Rewind() override { blocks_ = 0; }
  std::string_view NextBlock() override {
    if (blocks_ == kBlocks) return {};
    ++blocks_;
    return block_;
  }

 private:
  static constexpr int kBlocks = 2048;
  const std::string block_ = Repeat(std::string(78, 'x') + "\r\n", 410);  // 32,800 bytes
  int blocks_ = 0;
};

enum class Ending { kDone, kReadTimeout, kWriteTimeout, kTooManyLines, kTooLarge };

// The session up to the end of data; what the server does then follows.
std::vector<PeerStep> UpToEndOfData() {
  return {S("220 mx.example"), C("EHLO client.test"),
          S("250 mx.example"), C("RSET"),
          S("250 ok"),         C("MAIL FROM:<alice@example.org>"),
          S("250 ok"),         C("RCPT TO:<bob@example.net>"),
          S("250 ok"),         C("DATA"),
          S("354 go ahead"),   CData()};
}

struct HostileCase {
  const char* name;
  std::vector<PeerStep> script;
  bool send;  // after the session opens, send a message
  bool bigBody;
  Ending ending;
};

// Connects (and sends) and says how it ended.
Ending RunSession(SmtpClient& client, const HostileCase& c) {
  try {
    client.Connect(kLimit);
    if (c.send) {
      Message message;
      message.From().SetAddress("alice@example.org");
      message.Recipients().Add().SetAddress("bob@example.net");
      message.SetSubject("Hello");
      if (c.bigBody) {
        message.SetBodySource(std::make_unique<BigBody>());
      } else {
        message.SetBody({"Hello"});
      }
      client.Send(message);
    }
    return Ending::kDone;
  } catch (const ReadTimeout& e) {
    EXPECT_EQ(e.Limit(), kLimit);
    return Ending::kReadTimeout;
  } catch (const WriteTimeout& e) {
    EXPECT_EQ(e.Limit(), kLimit);
    return Ending::kWriteTimeout;
  } catch (const ReplyTooManyLines&) {
    return Ending::kTooManyLines;
  } catch (const ReplyTooLarge&) {
    return Ending::kTooLarge;
  }
}

TEST(HostileServer, EverySessionEndsWithinAboutTheLimit) {
  std::vector<PeerStep> neverReads = UpToEndOfData();
  neverReads.resize(neverReads.size() - 1);  // DATA answered 354, then nothing is read
  neverReads.push_back(test::Stall());
  std::vector<PeerStep> dripAfterData = UpToEndOfData();
  dripAfterData.push_back(Drip("250 queued as " + std::string(100, 'q') + "\r\n"));
  dripAfterData.push_back(test::Stall());
  const std::vector<PeerStep> greeted = {S("220 mx.example"), C("EHLO client.test")};
  auto after = [](std::vector<PeerStep> first, std::vector<PeerStep> then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
  };

  const HostileCase cases[] = {
      {"greeting dripped a byte at a time",
       {Drip("220 " + std::string(100, 'g') + "\r\n"), test::Stall()},
       false,
       false,
       Ending::kReadTimeout},
      {"blank lines dripped before the greeting",
       {Drip(Repeat("\r\n", 100), 2), test::Stall()},
       false,
       false,
       Ending::kReadTimeout},
      {"continued EHLO reply dripped a line at a time",
       after(greeted,
             {test::SendInPieces(Repeat("250-x\r\n", 100), std::vector<std::size_t>(99, 7), 50ms),
              test::Stall()}),
       false, false, Ending::kReadTimeout},
      {"a flood of blank lines",
       {test::Send(Repeat("\r\n", 100000)), test::Stall()},
       false,
       false,
       Ending::kTooManyLines},
      {"blank lines of 16,000 blanks",
       {test::Send(Repeat(std::string(16000, ' ') + "\r\n", 300)), test::Stall()},
       false,
       false,
       Ending::kTooLarge},
      {"EHLO reply of 64 lines of 2,300 AUTH names",
       after(greeted, {test::Send(AuthFlood(64)), C("QUIT")}), false, false, Ending::kDone},
      {"EHLO reply of 997 lines of 2,300 AUTH names",
       after(greeted, {test::Send(AuthFlood(997)), test::Stall()}), false, false,
       Ending::kTooLarge},
      {"reply to the end of data dripped", dripAfterData, true, false, Ending::kReadTimeout},
      {"never reads after 354, big body", neverReads, true, true, Ending::kWriteTimeout},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedPeer peer(c.script);
    peer.Start();
    SmtpClient client;
    client.SetHost(test::ScriptedPeer::kHost);
    client.SetPort(peer.Port());
    client.SetHeloName(kHeloName);
    client.Connection().SetReadTimeout(kLimit);
    client.Connection().SetWriteTimeout(kLimit);
    // The limit counts from the client's last progress: the big body goes
    // out for a while before the buffers fill.
    auto lastProgress = std::chrono::steady_clock::now();
    client.Connection().SetOnWork(
        [&](Component&, WorkMode, int64_t) { lastProgress = std::chrono::steady_clock::now(); });
    const auto cpuBefore = ThreadCpuTime();

    EXPECT_EQ(RunSession(client, c), c.ending);
    EXPECT_LT(std::chrono::steady_clock::now() - lastProgress, 3 * kLimit);
    EXPECT_LT(ThreadCpuTime() - cpuBefore, kCpuBound);
    if (c.ending == Ending::kDone) {
      EXPECT_LE(client.OfferedAuthSchemes().size(), kMaxCapabilityNames);
    }
    try {
      client.Disconnect();
    } catch (const MailError&) {
      // The server may have gone; the session ends either way.
    }
    peer.Stop();
  }
}

}  // namespace
}  // namespace quillo
