// A ready-made message through the session: its bytes as written but for
// CR LF line ends and dot-stuffing, the added header lines at the end of the
// header block, Bcc left out, and the extensions its bytes need.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message/raw_message.h"
#include "smtp/message_source.h"
#include "smtp/smtp_client.h"
#include "smtp_session.h"
#include "support/scripted_io_handler.h"
#include "util/errors.h"
#include "util/stream.h"

namespace quillo {
namespace {

// kPlainEhlo offers SIZE but neither 8-bit extension, so it drives both the SIZE check and the
// refusal cases; kFullEhlo offers 8BITMIME and SMTPUTF8 but no SIZE, which is why MAIL FROM on
// that path carries no SIZE= parameter.
constexpr const char* kPlainEhlo = "250-mx\r\n250 SIZE 100000\r\n";
constexpr const char* kFullEhlo = "250-mx\r\n250-8BITMIME\r\n250 SMTPUTF8\r\n";

// Holds what one send put on the wire, with each part cut out so tests can compare it exactly.
struct Sent {
  std::string mailFrom;
  std::string data;  // the data phase, end of data included
};

// Replays one full transaction over a scripted connection: the three 250 replies, the 354 for
// DATA, the 250 for the end of data and a closing 221 are queued in the order the client's writes
// ask for them.
Sent SendRaw(const std::string& bytes, std::string_view ehlo, std::vector<std::string> added,
             BccFields bcc = BccFields::kRemove) {
  test::ScriptedIOHandler io;
  SmtpClient client;
  OpenSession(client, io, ehlo);
  io.AddInputOnSend("250 ok\r\n");
  io.AddInputOnSend("250 ok\r\n");
  io.AddInputOnSend("250 ok\r\n");
  io.AddInputOnSend("354 go\r\n");
  io.AddInputOnSend("250 queued\r\n");
  io.AddInputOnSend("221 bye\r\n");
  ReadMemoryStream stream(bytes);
  const RawMessage message = ReadRawMessage(stream);
  // The source gets the same stream that ReadRawMessage read from, along with the parsed message,
  // the extra header lines and the Bcc policy.
  RawMessageSource source(stream, message, std::move(added), bcc);
  Envelope envelope(EnvelopeAddress::Parse("alice@example.org"));
  envelope.AddRecipient(EnvelopeAddress::Parse("bob@example.net"));
  client.Send(envelope, source);
  const std::string& written = io.Written();
  // The MAIL FROM line is cut at its CR LF so its parameters can be compared whole; DataPhaseOf
  // takes everything from the data phase on.
  const std::size_t mail = written.find("MAIL FROM:");
  return {written.substr(mail, written.find("\r\n", mail) - mail), DataPhaseOf(written)};
}

TEST(RawSource, TheBytesGoAsWrittenWithCrLfAndDotStuffing) {
  const std::string signedPart =
      "DKIM-Signature: v=1; a=rsa-sha256; d=example.org;\n"
      "\th=From:Subject; b=abc\n"
      "From: Alice <alice@example.org>\n"
      "Subject:   spaces  kept\t\n"
      "Bcc: dave@example.net,\n"
      " erin@example.net\n"
      "Date: Mon, 1 Jan 2024 00:00:00 +0000\n";
  // The body mixes a bare LF, a CR LF, a line starting with a dot, an empty line and a last line
  // with no line end, so every normalisation rule is exercised at once.
  const std::string bytes = signedPart + "\nline one\r\n.leading dot\n\nlast, unended";
  const Sent sent = SendRaw(bytes, kPlainEhlo, {"Message-ID: <1@example.org>"});
  // The Bcc field and its folded continuation line go out together, the added Message-ID lands
  // after Date just before the blank line, trailing blanks in Subject stay, and the unended last
  // line gains CR LF.
  EXPECT_EQ(sent.data,
            "DKIM-Signature: v=1; a=rsa-sha256; d=example.org;\r\n"
            "\th=From:Subject; b=abc\r\n"
            "From: Alice <alice@example.org>\r\n"
            "Subject:   spaces  kept\t\r\n"
            "Date: Mon, 1 Jan 2024 00:00:00 +0000\r\n"
            "Message-ID: <1@example.org>\r\n"
            "\r\n"
            "line one\r\n"
            "..leading dot\r\n"
            "\r\n"
            "last, unended\r\n"
            ".\r\n");
  // SIZE is an upper estimate of the bytes before the end of data.
  const std::string sizeParameter = "MAIL FROM:<alice@example.org> SIZE=";
  ASSERT_TRUE(sent.mailFrom.starts_with(sizeParameter)) << sent.mailFrom;
  // The 3 subtracted bytes are the ".\r\n" ending the data phase, which SIZE need not count.
  EXPECT_GE(std::stoul(sent.mailFrom.substr(sizeParameter.size())), sent.data.size() - 3);

  // With kKeep the Bcc field goes out, folded line included, each line ended by CR LF.
  const Sent kept = SendRaw(bytes, kPlainEhlo, {}, BccFields::kKeep);
  EXPECT_NE(kept.data.find("Bcc: dave@example.net,\r\n erin@example.net\r\n"), std::string::npos);
}

TEST(RawSource, EightBitTextNeedsTheServersExtension) {
  // One message has non-ASCII bytes only in its body, the other only in a header, so each needs a
  // different extension.
  const std::string eightBitBody = "From: a@example.org\n\nK\xC3\xB6ln\n";
  const std::string utf8Header = "Subject: K\xC3\xB6ln\n\nascii\n";

  const Sent body = SendRaw(eightBitBody, kFullEhlo, {});
  EXPECT_EQ(body.mailFrom, "MAIL FROM:<alice@example.org> BODY=8BITMIME");
  EXPECT_NE(body.data.find("K\xC3\xB6ln\r\n"), std::string::npos);
  const Sent header = SendRaw(utf8Header, kFullEhlo, {});
  EXPECT_EQ(header.mailFrom, "MAIL FROM:<alice@example.org> BODY=8BITMIME SMTPUTF8");
  // An all-ASCII message asks for neither extension even when the server offers both.
  EXPECT_EQ(SendRaw("From: a@example.org\n\nascii\n", kFullEhlo, {}).mailFrom,
            "MAIL FROM:<alice@example.org>");

  struct {
    const char* name;
    std::string bytes;
    NeededExtension needed;
  } refused[] = {
      {"8-bit body", eightBitBody, NeededExtension::k8BitMime},
      {"non-ASCII header", utf8Header, NeededExtension::kSmtpUtf8},
  };
  // Each case runs against kPlainEhlo, which offers neither 8-bit extension, so Send must throw
  // and name the one extension the bytes needed.
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    test::ScriptedIOHandler io;
    SmtpClient client;
    OpenSession(client, io, kPlainEhlo);
    ReadMemoryStream stream(c.bytes);
    const RawMessage message = ReadRawMessage(stream);
    RawMessageSource source(stream, message, {});
    Envelope envelope(EnvelopeAddress::Parse("alice@example.org"));
    envelope.AddRecipient(EnvelopeAddress::Parse("bob@example.net"));
    // Taken after the session is open, so only writes made by the transaction itself are counted;
    // the refusal has to come before MAIL FROM is written.
    const std::size_t before = io.Written().size();
    try {
      client.Send(envelope, source);
      ADD_FAILURE() << "sent";
    } catch (const ExtensionNotOffered& e) {
      EXPECT_EQ(e.Extension(), c.needed);
    }
    // Nothing of the transaction was written.
    EXPECT_EQ(io.Written().size(), before);
  }
}

}  // namespace
}  // namespace quillo
