// Fixtures of the SMTP client tests: an in-memory session, transcript steps
// and a filled message.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "message/message.h"
#include "smtp/smtp_client.h"
#include "support/in_memory_script.h"
#include "support/scripted_io_handler.h"

namespace quillo {

inline constexpr std::string_view kHeloName = "client.test";

// A client line the peer expects, and a server reply line it sends.
inline test::PeerStep C(std::string_view line) {
  return test::Expect(line);
}
inline test::PeerStep S(std::string_view line) {
  return test::SendLine(line);
}
// The data phase up to and including the end-of-data line.
inline test::PeerStep CData() {
  return test::ExpectLinesUntil(".");
}

// Connects client over an in-memory script with the HELO name client.test.
inline void ConnectInMemory(SmtpClient& client, test::InMemoryScript& script) {
  client.Connection().SetTransportFactory(script.Io().Factory());
  client.SetHeloName(kHeloName);
  client.Connect();
}

// From alice, to bob, a copy to carol and a blind copy to dave.
inline void FillMessage(Message& message, const LineList& body = {"Hello", ".dot"}) {
  message.From().SetAddress("alice@example.org");
  message.Recipients().Add().SetAddress("bob@example.net");
  message.CCList().Add().SetAddress("carol@example.net");
  message.BccList().Add().SetAddress("dave@example.net");
  message.SetSubject("Greetings");
  message.SetBody(body);
}

// The client lines of the envelope of FillMessage's message.
inline std::vector<test::PeerStep> EnvelopeSteps() {
  return {C("MAIL FROM:<alice@example.org>"), S("250 ok"),
          C("RCPT TO:<bob@example.net>"),     S("250 ok"),
          C("RCPT TO:<carol@example.net>"),   S("251 will forward"),
          C("RCPT TO:<dave@example.net>"),    S("250 ok")};
}

// Appends steps to a script.
inline void Append(std::vector<test::PeerStep>& script, std::vector<test::PeerStep> steps) {
  script.insert(script.end(), steps.begin(), steps.end());
}

// The client's data phase from what a peer received: the bytes after the
// "DATA" line, up to and including the end-of-data line.
inline std::string DataPhaseOf(const std::string& received) {
  const std::size_t start = received.find("DATA\r\n");
  if (start == std::string::npos) return {};
  const std::size_t end = received.find("\r\n.\r\n", start);
  if (end == std::string::npos) return received.substr(start + 6);
  return received.substr(start + 6, end + 5 - start - 6);
}

// Opens a session over io: the greeting and EHLO replies are queued, and
// every connect of the client goes to io.
inline void OpenSession(SmtpClient& client, test::ScriptedIOHandler& io,
                        std::string_view ehloReply = "250 ok\r\n") {
  io.AddInput("220 ready\r\n");
  io.AddInput(ehloReply);
  client.Connection().SetTransportFactory(io.Factory());
  client.SetHeloName(kHeloName);
  client.Connect();
}

}  // namespace quillo
