// The data phase of Send: the exact bytes between DATA and the end of data,
// and how they are gathered into sends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/socket_error_table.h"
#include "smtp/smtp_client.h"
#include "smtp_session.h"
#include "util/errors.h"

namespace quillo {
namespace {

using test::InMemoryScript;

// The replies of one transaction for FillMessage's message, after the session.
constexpr const char* kTransactionReplies =
    "250 reset\r\n250 sender ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n354 go ahead\r\n250 queued\r\n"
    "221 bye\r\n";

// With NoEncode, headers and body lines go out as given, except for what the transport adds. A
// header or body line starting with a dot gets a second dot. A lone CR, a lone LF and a CRLF
// inside a line each become a line break, and the text after such a break is dot-stuffed as a line
// of its own.
TEST(DataPhase, BodyLinesGoOutTransparentOnTheWire) {
  InMemoryScript script({S("220 mx"), C("EHLO client.test"), S("250 mx"), C("RSET"), S("250 ok"),
                         C("MAIL FROM:<a@example.org>"), S("250 ok"), C("RCPT TO:<b@example.net>"),
                         S("250 ok"), C("DATA"), S("354 go ahead"), CData(), S("250 queued"),
                         C("QUIT")});
  SmtpClient client;
  client.SetMailAgent("ignored with NoEncode");
  ConnectInMemory(client, script);
  Message message;
  message.From().SetAddress("a@example.org");
  message.Recipients().Add().SetAddress("b@example.net");
  // The expected bytes hold no generated headers: only the two raw ones, the blank line and the
  // body.
  message.SetNoEncode(true);
  message.RawHeaders().Add("Subject: dots");
  message.RawHeaders().Add(".Dot-Header: x");
  message.SetBody(LineList{".", "..x", " .x", "", "bare\rcr", "bare\nlf", "crlf\r\ninside",
                           "lf\n.dot", "end\r", "."});
  client.Send(message);
  client.Disconnect();
  EXPECT_EQ(script.Failures(), std::vector<std::string>{});
  // Traced: end\r ends as end plus an empty line, " .x" keeps its single dot because the dot is
  // not first, and the last body line "." goes out as ".." before the terminating ".".
  EXPECT_EQ(DataPhaseOf(script.Received()),
            "Subject: dots\r\n"
            "..Dot-Header: x\r\n"
            "\r\n"
            "..\r\n"
            "...x\r\n"
            " .x\r\n"
            "\r\n"
            "bare\r\ncr\r\n"
            "bare\r\nlf\r\n"
            "crlf\r\ninside\r\n"
            "lf\r\n..dot\r\n"
            "end\r\n\r\n"
            "..\r\n"
            ".\r\n");
}

// With the default buffer, a small message leaves in one send that holds the headers, the body and
// the closing dot line, between the DATA send and the QUIT send.
TEST(DataPhase, TheEndOfDataLineLeavesWithTheLastBodyBytes) {
  test::ScriptedIOHandler io;
  SmtpClient client;
  OpenSession(client, io);
  io.AddInput(kTransactionReplies);
  Message message;
  FillMessage(message, {"Hello", ".dot", "last line"});
  client.Send(message);
  const std::vector<std::string>& sends = io.SendLog();
  ASSERT_GE(sends.size(), 3u);
  EXPECT_EQ(sends[sends.size() - 3], "DATA\r\n");
  EXPECT_EQ(sends.back(), "QUIT\r\n");
  const std::string& last = sends[sends.size() - 2];
  EXPECT_TRUE(last.ends_with("\r\n\r\nHello\r\n..dot\r\nlast line\r\n.\r\n")) << last;
  EXPECT_TRUE(last.starts_with("From: alice@example.org\r\n")) << last;
}

TEST(DataPhase, ALargeBodyGoesOutInSendBufferSizePieces) {
  LineList body;
  for (int i = 0; i < 2000; ++i) {
    // Every seventh line starts with a dot: 286 of the 2,000 lines (i = 0, 7, ..., 1995). The
    // expected body is therefore 2,000 × 62 + 286 = 124,286 bytes.
    body.Add((i % 7 == 0 ? "." : "") + std::string(60, static_cast<char>('a' + i % 26)));
  }
  std::string expectedBody;
  for (std::string_view line : body) {
    expectedBody.append(line.starts_with('.') ? "." : "").append(line).append("\r\n");
  }
  // The data phase with gathering, and as a reference with one byte per send.
  std::vector<std::string> phases;
  std::vector<std::string> dataSends;
  // Sends the same message once with a 32,768-byte buffer and once with a 1-byte buffer; the bytes
  // must match and only their split into sends may differ.
  for (int bufferSize : {32768, 1}) {
    test::ScriptedIOHandler io;
    SmtpClient client;
    client.Connection().SetSendBufferSize(bufferSize);
    OpenSession(client, io);
    io.AddInput(kTransactionReplies);
    Message message;
    FillMessage(message, body);
    // A fixed Date keeps the two runs' headers, and so their bytes, equal.
    message.SetDate(DateTime::FromCivil(2024, 6, 1, 12));
    client.Send(message);
    phases.push_back(DataPhaseOf(io.Written()));
    if (bufferSize == 32768) {
      const auto& log = io.SendLog();
      // The sends after DATA, less the last one, which is QUIT.
      dataSends.assign(std::find(log.begin(), log.end(), "DATA\r\n") + 1, log.end() - 1);
    }
  }
  EXPECT_EQ(phases[0], phases[1]);
  const std::string& phase = phases[0];
  EXPECT_TRUE(phase.ends_with("\r\n\r\n" + expectedBody + ".\r\n"));
  // Expects full sends of exactly 32,768 bytes and one shorter last send, ceil(size / 32,768) in
  // all, with the last one carrying the end-of-data line.
  ASSERT_EQ(dataSends.size(), (phase.size() + 32767) / 32768);
  for (std::size_t i = 0; i + 1 < dataSends.size(); ++i) EXPECT_EQ(dataSends[i].size(), 32768u);
  EXPECT_TRUE(dataSends.back().ends_with(".\r\n"));
}

TEST(DataPhase, IsOneWriteWorkSpanCountingEverySentByte) {
  test::ScriptedIOHandler io;
  SmtpClient client;
  OpenSession(client, io);
  io.AddInput(kTransactionReplies);
  std::vector<std::string> events;
  int64_t counted = 0;
  // The handlers are set after the session opened, so they see only Send's work. The test expects
  // one write span, begun with a maximum of 0 and ended once.
  client.Connection().SetOnWorkBegin([&](Component&, WorkMode mode, int64_t max) {
    EXPECT_EQ(mode, WorkMode::wmWrite);
    events.push_back("begin " + std::to_string(max));
  });
  client.Connection().SetOnWork([&](Component&, WorkMode, int64_t done) { counted = done; });
  client.Connection().SetOnWorkEnd([&](Component&, WorkMode) { events.push_back("end"); });
  Message message;
  FillMessage(message, {"Hello", ".dot"});
  client.Send(message);
  EXPECT_EQ(events, (std::vector<std::string>{"begin 0", "end"}));
  // The last progress value must equal the byte count of the data phase.
  EXPECT_EQ(counted, static_cast<int64_t>(DataPhaseOf(io.Written()).size()));
}

// A failure at any send or receive of a transaction passes out as the
// socket error, except one of the closing QUIT after the message was taken;
// what went out before it is a prefix of the whole dialogue, and the message
// and its end-of-data line leave together or not at all.
TEST(DataPhase, AFailureAtAnyStepPassesOutAndNeverEndsTheDataEarly) {
  // Runs one transaction in which the failOn-th operation after the session fails with a
  // connection reset; 0 injects nothing.
  auto run = [](int failOn, std::string& written) {
    test::ScriptedIOHandler io;
    SmtpClient client;
    OpenSession(client, io);
    io.AddInput(kTransactionReplies);
    // Offset from the operations the session already used, so failOn counts only the transaction's
    // own sends and receives.
    if (failOn > 0) io.SetFailOn(io.Operations() + failOn, kWsaConnectionReset);
    const std::size_t opened = io.Written().size();
    Message message;
    FillMessage(message);
    message.SetDate(DateTime::FromCivil(2024, 6, 1, 12));
    // Its destructor copies the bytes written after the session into the caller's string, whether
    // Send returns or throws.
    struct Written {
      test::ScriptedIOHandler& io;
      std::size_t opened;
      std::string& out;
      ~Written() { out = io.Written().substr(opened); }
    } keep{io, opened, written};
    client.Send(message);
  };
  std::string whole;
  run(0, whole);
  const std::string dataPhase = DataPhaseOf(whole);
  ASSERT_TRUE(whole.ends_with("DATA\r\n" + dataPhase + "QUIT\r\n"));
  // Moves the failure one operation later each round, until it falls past the last operation and
  // the full dialogue is written.
  for (int failOn = 1;; ++failOn) {
    std::string written;
    try {
      run(failOn, written);
      if (written == whole) break;
      // A failure of QUIT after the message was taken does not count.
      EXPECT_EQ(written + "QUIT\r\n", whole) << failOn;
      continue;
    } catch (const SocketError& e) {
      EXPECT_EQ(e.Number(), kWsaConnectionReset) << failOn;
    }
    EXPECT_EQ(whole.substr(0, written.size()), written) << failOn;
    const std::size_t data = written.find("DATA\r\n");
    if (data != std::string::npos) {
      // Skips the 6 bytes of DATA\r\n to compare what follows it.
      const std::string after = written.substr(data + 6);
      EXPECT_TRUE(after.empty() || after == dataPhase) << failOn;
    }
    // Stops the loop if no failure point below 100 ever lets the dialogue finish.
    ASSERT_LT(failOn, 100);
  }
}

}  // namespace
}  // namespace quillo
