// Every failure the session passes out names the step it came in, on the
// lock-step and the pipelined path alike: callers word their reasons by it,
// not by the text of the last command.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "smtp/smtp_client.h"
#include "smtp_session.h"
#include "support/scripted_io_handler.h"
#include "util/errors.h"

namespace quillo {
namespace {

using test::ScriptedIOHandler;

// kOpening's single-line EHLO reply offers nothing, which keeps the client in lock-step; the other
// two openings each advertise one extension.
const std::string kOpening = "220 ready\r\n250 ok\r\n";
const std::string kPipelining = "220 ready\r\n250-mx\r\n250 PIPELINING\r\n";
const std::string kChunking = "220 ready\r\n250-mx\r\n250 CHUNKING\r\n";
// The replies to RSET, MAIL and the three RCPT commands that FillMessage's message produces, as
// kUpToData shows.
const std::string kEnvelopeAccepted = "250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n";

struct StepCase {
  const char* name;
  std::string input;  // all the server says; it closes after that
  SessionStep step;
  std::function<void(SmtpClient&)> setUp = nullptr;
  std::function<void(SmtpClient&)> run = nullptr;  // after Connect; Send by default
  std::size_t stopTakingAfter = 0;                 // the server stops reading there
};

// What the client writes up to and including DATA, in lock-step.
const std::string kUpToData =
    "EHLO client.test\r\nRSET\r\nMAIL FROM:<alice@example.org>\r\n"
    "RCPT TO:<bob@example.net>\r\nRCPT TO:<carol@example.net>\r\n"
    "RCPT TO:<dave@example.net>\r\nDATA\r\n";

TEST(SessionStep, EveryFailureNamesTheStepItCameIn) {
  // A refused EHLO falls back to HELO, whose refusal still counts as kEhlo. In the pipelined cases
  // the first refusal names the step even when later replies are 503s, and a flight that ends
  // after the MAIL reply fails at kRcpt. With CHUNKING the body goes out in chunks, so its refusal
  // is kChunk rather than kEndOfData.
  const StepCase cases[] = {
      {"greeting refused", "554 go away\r\n", SessionStep::kGreeting},
      {"greeting cut short", "220 rea", SessionStep::kGreeting},
      {"HELO refused after EHLO", "220 ready\r\n500 what\r\n550 no\r\n", SessionStep::kEhlo},
      {"closed instead of the EHLO reply", "220 ready\r\n", SessionStep::kEhlo},
      {"closed instead of the RSET reply", kOpening, SessionStep::kReset},
      {"MAIL refused", kOpening + "250 ok\r\n553 sender refused\r\n", SessionStep::kMail},
      {"RCPT refused", kOpening + "250 ok\r\n250 ok\r\n550 no such user\r\n", SessionStep::kRcpt},
      {"DATA refused", kOpening + kEnvelopeAccepted + "554 no\r\n", SessionStep::kData},
      {"server stops reading the message", kOpening + kEnvelopeAccepted + "354 go\r\n",
       SessionStep::kBody, nullptr, nullptr, kUpToData.size() + 10},
      {"end of data refused", kOpening + kEnvelopeAccepted + "354 go\r\n554 refused\r\n",
       SessionStep::kEndOfData},
      {"closed instead of the end-of-data reply", kOpening + kEnvelopeAccepted + "354 go\r\n",
       SessionStep::kEndOfData},
      {"pipelined MAIL refused", kPipelining + "250 ok\r\n553 no\r\n503 a\r\n503 b\r\n503 c\r\n",
       SessionStep::kMail},
      {"pipelined RCPT refused", kPipelining + "250 ok\r\n250 ok\r\n250 ok\r\n550 no\r\n",
       SessionStep::kRcpt},
      {"pipelined flight cut after MAIL", kPipelining + "250 ok\r\n250 ok\r\n", SessionStep::kRcpt},
      {"pipelined DATA refused", kPipelining + kEnvelopeAccepted + "503 bad sequence\r\n",
       SessionStep::kData},
      {"chunk refused", kChunking + kEnvelopeAccepted + "554 message refused\r\n",
       SessionStep::kChunk},
      {"authentication rejected", "220 ready\r\n250-mx\r\n250 AUTH PLAIN\r\n535 5.7.8 no\r\n",
       SessionStep::kAuth,
       [](SmtpClient& client) {
         // Selects PLAIN with a password so the client authenticates right after EHLO and meets
         // the 535.
         client.SetAuthenticationType(AuthMethod::atPlain);
         client.SetUsername("alice");
         client.SetPassword("secret");
       }},
      {"STARTTLS refused", "220 ready\r\n250-mx\r\n250 STARTTLS\r\n454 not now\r\n",
       SessionStep::kStartTls,
       [](SmtpClient& client) {
         client.SetEncryption(TlsMode::kStartTls);
         // The wrapper fails the test if it is ever called, proving no handshake follows the 454.
         client.SetTlsWrapper([](std::unique_ptr<IOHandler>, Deadline, TimeLimit) {
           ADD_FAILURE() << "no handshake after a refused STARTTLS";
           return SecuredTransport{};
         });
       }},
      {"VRFY refused", kOpening + "550 no\r\n", SessionStep::kVerify, nullptr,
       [](SmtpClient& client) { client.Verify("bob"); }},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedIOHandler io;
    io.AddInput(c.input);
    // Zero means the server reads everything the client writes.
    if (c.stopTakingAfter > 0) io.SetStopTakingAfter(c.stopTakingAfter);
    SmtpClient client;
    // Connect takes its transport from the script, so every reply comes from c.input.
    client.Connection().SetTransportFactory(io.Factory());
    client.SetHeloName(kHeloName);
    if (c.setUp) c.setUp(client);
    Message message;
    FillMessage(message);
    try {
      client.Connect();
      if (c.run) {
        c.run(client);
      } else {
        client.Send(message);
      }
      ADD_FAILURE() << "no failure";
    } catch (const MailError& e) {
      // The step, not the text of e.what(), is what callers go by; the text is shown only to
      // explain a mismatch.
      EXPECT_EQ(e.Step(), c.step) << e.what();
    }
    // Each case ends with Disconnect, whichever way it failed.
    client.Disconnect();
  }
}

}  // namespace
}  // namespace quillo
