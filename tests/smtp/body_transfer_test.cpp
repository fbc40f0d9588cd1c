// What Send asks of the server for the message it carries: BODY=8BITMIME for
// an 8-bit body the server takes, a quoted-printable body for one that does
// not, and SMTPUTF8 for an address that needs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "smtp/smtp_client.h"
#include "smtp_session.h"
#include "util/errors.h"

namespace quillo {
namespace {

// Seven replies in the order a transaction asks for them; the last one, "250 queued", answers the
// end of data.
constexpr const char* kTransactionReplies =
    "250 reset\r\n250 sender ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n354 go ahead\r\n250 queued\r\n";
constexpr const char* kWith8BitMime = "250-mx\r\n250-8BITMIME\r\n250 SMTPUTF8\r\n";
constexpr const char* kWithout = "250-mx\r\n250 PIPELINING\r\n";

// The replies of one transaction; with PIPELINING the end of data's only
// after the message's send, as a server gives it.
void AddTransactionReplies(test::ScriptedIOHandler& io, std::string_view ehlo) {
  // Without PIPELINING all the replies are queued at once. With it they are split at "250 queued",
  // and each part goes through AddInputOnSend, so the reply to the end of data comes only after a
  // later send.
  const std::string_view replies = kTransactionReplies;
  if (ehlo.find("PIPELINING") == std::string_view::npos) {
    io.AddInput(replies);
    return;
  }
  // For kTransactionReplies this finds the last reply, so the second substr holds just "250
  // queued\r\n".
  const std::size_t endOfData = replies.find("250 queued");
  io.AddInputOnSend(replies.substr(0, endOfData));
  io.AddInputOnSend(replies.substr(endOfData));
}

// Bytes above 127 in this text make every case that uses it count as 8-bit.
const std::string kGruesse =
    "Gr\xC3\xBC\xC3\x9F"
    "e aus K\xC3\xB6ln";

// The line of the client's output that begins with prefix; "" when none.
std::string LineStartingWith(const std::string& written, std::string_view prefix) {
  // The text is walked line by line on CRLF, and the first line that matches wins. A last line
  // without CRLF sets end to size, and at = end + 2 then passes size, which ends the loop.
  for (std::size_t at = 0; at < written.size();) {
    std::size_t end = written.find("\r\n", at);
    if (end == std::string::npos) end = written.size();
    if (std::string_view(written).substr(at, end - at).starts_with(prefix)) {
      return written.substr(at, end - at);
    }
    at = end + 2;
  }
  return {};
}

// Length in octets of the longest line, not counting its CRLF; for "ab\r\nc" that is 2.
std::size_t LongestLine(const std::string& text) {
  std::size_t longest = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    longest = std::max(longest, end - at);
    at = end + 2;
  }
  return longest;
}

bool HoldsEightBit(const std::string& text) {
  // Each char is cast to unsigned char because a signed char can never exceed 127, and no byte
  // would then count as 8-bit.
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) > 127; });
}

// Each case gives a body and what the server offers, and the expected MAIL FROM, transfer encoding
// and charset. A 5,000-octet line forces quoted-printable even where 8BITMIME is offered, and so
// does an 8-bit body with a 1,000-octet tail.
TEST(BodyTransfer, MailFromAndTheBodyFollowWhatTheServerTakes) {
  struct {
    const char* name;
    const char* ehloReply;
    LineList body;
    std::string mailFrom;
    std::string transfer;  // the Content-Transfer-Encoding line; "" for none
    std::string charset;   // of the declared Content-Type (the C locale's label for ASCII)
  } cases[] = {
      {"ASCII to a server with 8BITMIME",
       kWith8BitMime,
       {"Hello", ".dot"},
       "MAIL FROM:<alice@example.org>",
       "",
       ""},
      {"ASCII to a server without", kWithout, {"Hello"}, "MAIL FROM:<alice@example.org>", "", ""},
      {"UTF-8 to a server with 8BITMIME",
       kWith8BitMime,
       {kGruesse, ".dot"},
       "MAIL FROM:<alice@example.org> BODY=8BITMIME",
       "Content-Transfer-Encoding: 8bit",
       "UTF-8"},
      {"UTF-8 to a server without",
       kWithout,
       {kGruesse},
       "MAIL FROM:<alice@example.org>",
       "Content-Transfer-Encoding: quoted-printable",
       "UTF-8"},
      {"a 5,000-octet line to a server with 8BITMIME",
       kWith8BitMime,
       {std::string(5000, 'x'), "short"},
       "MAIL FROM:<alice@example.org>",
       "Content-Transfer-Encoding: quoted-printable",
       "ISO-8859-1"},
      {"8-bit with a long line to a server with 8BITMIME",
       kWith8BitMime,
       {kGruesse + std::string(1000, 'y')},
       "MAIL FROM:<alice@example.org>",
       "Content-Transfer-Encoding: quoted-printable",
       "UTF-8"},
  };
  // Each case gets its own handler and client, so nothing written in one case shows up in the
  // next.
  for (const auto& c : cases) {
    test::ScriptedIOHandler io;
    SmtpClient client;
    OpenSession(client, io, c.ehloReply);
    AddTransactionReplies(io, c.ehloReply);
    Message message;
    FillMessage(message, c.body);
    client.Send(message);
    const std::string& written = io.Written();
    EXPECT_EQ(LineStartingWith(written, "MAIL FROM:"), c.mailFrom) << c.name;
    const std::string data = DataPhaseOf(written);
    EXPECT_EQ(LineStartingWith(data, "Content-Transfer-Encoding:"), c.transfer) << c.name;
    // Content-Type and MIME-Version are checked only where a Content-Transfer-Encoding line is
    // expected. The ASCII cases expect none of the three.
    if (!c.transfer.empty()) {
      EXPECT_EQ(LineStartingWith(data, "Content-Type:"),
                "Content-Type: text/plain; charset=" + c.charset)
          << c.name;
      EXPECT_EQ(LineStartingWith(data, "MIME-Version:"), "MIME-Version: 1.0") << c.name;
    }
    // This compares pointers, so it holds only for cases that hold the kWithout constant itself.
    if (c.ehloReply == kWithout) {
      EXPECT_FALSE(HoldsEightBit(written)) << c.name;
    }
    // Holds in every case, including the 5,000-octet line, which must come out wrapped to SMTP's
    // limit of 998 octets.
    EXPECT_LE(LongestLine(written), 998u) << c.name;
  }
}

// An HTML text handed out in one block.
class HtmlText : public LineSource {
 public:
  explicit HtmlText(std::string text) : text_(std::move(text)) {}
  // Rewind lets the same text be handed out again on a later pass.
  void Rewind() override { given_ = false; }
  // Returns the whole text on the first call, then an empty view on each later call until Rewind.
  // The view points into text_, so it stays valid while this object lives.
  std::string_view NextBlock() override {
    if (given_) return {};
    given_ = true;
    return text_;
  }

 private:
  std::string text_;
  bool given_ = false;
};

// The HTML of a message is planned as its body is: an ASCII text beside an
// 8-bit HTML still asks for BODY=8BITMIME, and a server without it gets no
// 8-bit byte.
TEST(BodyTransfer, AnHtmlBodyFollowsWhatTheServerTakesToo) {
  // offered is set by pointer comparison against the kWith8BitMime constant.
  for (const char* ehlo : {kWith8BitMime, kWithout}) {
    const bool offered = ehlo == kWith8BitMime;
    test::ScriptedIOHandler io;
    SmtpClient client;
    OpenSession(client, io, ehlo);
    AddTransactionReplies(io, ehlo);
    Message message;
    FillMessage(message, {"Hello"});
    // The body is ASCII, so only this HTML part, with its 8-bit bytes, can call for BODY=8BITMIME.
    message.SetHtmlSource(std::make_unique<HtmlText>("<p>" + kGruesse + "</p>\n"));
    client.Send(message);
    const std::string& written = io.Written();
    EXPECT_EQ(
        LineStartingWith(written, "MAIL FROM:"),
        offered ? "MAIL FROM:<alice@example.org> BODY=8BITMIME" : "MAIL FROM:<alice@example.org>");
    const std::string data = DataPhaseOf(written);
    // The two headers must sit next to each other in this order, and the encoding must follow what
    // the server offers.
    EXPECT_NE(data.find("Content-Type: text/html; charset=UTF-8\r\nContent-Transfer-Encoding: " +
                        std::string(offered ? "8bit" : "quoted-printable") + "\r\n"),
              std::string::npos)
        << data;
    // 8-bit bytes must appear in the output exactly when 8BITMIME was offered.
    EXPECT_EQ(HoldsEightBit(written), offered);
  }
}

TEST(BodyTransfer, AnAsciiBodyGoesOutAsBeforeWhateverTheServerOffers) {
  std::vector<std::string> phases;
  // The third reply offers no extension at all.
  for (const char* ehlo : {kWith8BitMime, kWithout, "250 ok\r\n"}) {
    test::ScriptedIOHandler io;
    SmtpClient client;
    OpenSession(client, io, ehlo);
    AddTransactionReplies(io, ehlo);
    Message message;
    // ".dot" tests dot-stuffing, and the 998-octet line sits right at the limit, so it must pass
    // unwrapped.
    FillMessage(message, {"Hello", ".dot", std::string(998, 'x')});
    // A fixed date lets the three data phases be compared byte for byte.
    message.SetDate(DateTime::FromCivil(2024, 6, 1, 12));
    client.Send(message);
    phases.push_back(DataPhaseOf(io.Written()));
  }
  EXPECT_EQ(phases[0], phases[1]);
  EXPECT_EQ(phases[0], phases[2]);
  EXPECT_EQ(phases[0].find("MIME-Version"), std::string::npos);
  // The leading dot is doubled to "..dot", and "\r\n.\r\n" ends the data phase.
  EXPECT_TRUE(
      phases[0].ends_with("\r\n\r\nHello\r\n..dot\r\n" + std::string(998, 'x') + "\r\n.\r\n"));
}

TEST(BodyTransfer, AnAddressWithNonAsciiTextNeedsSmtpUtf8) {
  struct {
    const char* name;
    std::string from;
    std::string to;
    bool offered;
    std::string mailFrom;  // "" when Send must refuse before writing anything
  } cases[] = {
      {"ASCII addresses", "alice@example.org", "bob@example.net", false,
       "MAIL FROM:<alice@example.org>"},
      {"a UTF-8 sender, offered", "j\xC3\xB6rg@example.org", "bob@example.net", true,
       "MAIL FROM:<j\xC3\xB6rg@example.org> SMTPUTF8"},
      {"a UTF-8 recipient domain, offered", "alice@example.org",
       "bob@b\xC3\xBC"
       "cher.example",
       true, "MAIL FROM:<alice@example.org> SMTPUTF8"},
      {"a UTF-8 sender, not offered", "j\xC3\xB6rg@example.org", "bob@example.net", false, ""},
      {"a UTF-8 recipient, not offered", "alice@example.org", "m\xC3\xBCller@example.net", false,
       ""},
  };
  for (const auto& c : cases) {
    test::ScriptedIOHandler io;
    SmtpClient client;
    // Only the SMTPUTF8 keyword differs between the two greetings.
    OpenSession(client, io, c.offered ? "250-mx\r\n250 SMTPUTF8\r\n" : "250 mx\r\n");
    // In the refusing cases this size must be unchanged after Send, so not even RSET may go out.
    const std::size_t afterSession = io.Written().size();
    // Five replies, one fewer "250 ok" than kTransactionReplies, since these messages have a
    // single recipient.
    io.AddInput("250 reset\r\n250 ok\r\n250 ok\r\n354 go ahead\r\n250 queued\r\n");
    Message message;
    message.From().SetAddress(c.from);
    message.Recipients().Add().SetAddress(c.to);
    message.SetBody(LineList{"Hello"});
    if (c.mailFrom.empty()) {
      try {
        client.Send(message);
        ADD_FAILURE() << c.name << ": sent";
      } catch (const SmtpUtf8NotOffered& e) {
        // The exception must name whichever address needed SMTPUTF8.
        EXPECT_TRUE(e.Address() == c.from || e.Address() == c.to) << c.name;
      }
      EXPECT_EQ(io.Written().size(), afterSession) << c.name << ": " << io.Written();
    } else {
      client.Send(message);
      EXPECT_EQ(LineStartingWith(io.Written(), "MAIL FROM:"), c.mailFrom) << c.name;
    }
  }
}

}  // namespace
}  // namespace quillo
