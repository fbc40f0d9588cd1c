/*
 * Checks Message::BuildHeaders, which turns a message's fields, raw headers and extra headers into
 * the lines of its header block. The tests pin the order of headers, which raw headers are
 * replaced or removed, the folding of Content-Type parameters, priority numbers, and how values
 * are coded under a HeaderCoding or the OnInitializeISO handler. Most go through Build, which
 * fixes the zone at +0100 and the MIME boundaries so output does not depend on the machine; one
 * sets TZ through ScopedTimeZone instead. Several hand the blocks to Python's email package and
 * compare what it decodes with the input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "message/attachment_encoder_registry.h"
#include "message/message.h"
#include "support/python_runner.h"
#include "util/errors.h"
#include "util/strings.h"

namespace quillo {
namespace {

using Lines = std::vector<std::string>;

// Default coding for Build: 8-bit transfer, Q encoded words, ISO-8859-1 charset.
const HeaderCoding kLatin1Q{HeaderTransfer::bit8, 'Q', "ISO-8859-1"};
// The 900 milliseconds do not appear in the rendered text below, which stops at seconds.
const DateTime kDate = DateTime::FromCivil(2024, 3, 5, 9, 5, 7, 900);
constexpr std::string_view kDateText = "Tue, 5 Mar 2024 09:05:07 +0100";

// Renders every date at a fixed +60-minute offset, so Date lines do not depend on the machine's
// zone.
std::string FixedZone(const DateTime& value) {
  return FormatInternetDate(value, std::chrono::minutes(60));
}

// Boundaries as long as the chosen ones, so that lines fold where they would.
const MimeBoundaries kBoundaries{"=_NextPart_mix_aaaaaaaaaaaaaaaaaaaaaaaaaa",
                                 "=_NextPart_rel_aaaaaaaaaaaaaaaaaaaaaaaaaa",
                                 "=_NextPart_alt_aaaaaaaaaaaaaaaaaaaaaaaaaa"};

// Header generation with Latin-1 Q words and a zone one hour east of UTC.
Lines Build(Message& message, const HeaderCoding& coding = kLatin1Q) {
  // Pointing the additions at fixed boundaries makes multipart Content-Type values predictable;
  // kBoundaries is a namespace constant, so the pointer outlives the call.
  HeaderAdditions additions;
  additions.boundaries = &kBoundaries;
  return message.BuildHeaders(coding, FixedZone, additions).Lines();
}

// The names of the lines that start a header, in order.
Lines Names(const Lines& lines) {
  // Lines beginning with space or tab continue the previous header and are skipped; for the rest
  // everything before the first colon is taken.
  Lines names;
  for (const auto& line : lines) {
    if (!line.empty() && line[0] != ' ' && line[0] != '\t')
      names.push_back(line.substr(0, line.find(':')));
  }
  return names;
}

// The line that starts the first header of that name and its continuation lines.
Lines HeaderLines(const Lines& lines, std::string_view name) {
  Lines found;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // rfind at position 0 is a prefix test on "Name:", so it is case-sensitive and a longer name
    // that merely begins the same does not match.
    if (lines[i].rfind(std::string(name) + ":", 0) != 0) continue;
    found.push_back(lines[i]);
    // Gathers the continuation lines that follow, then stops after the first matching header.
    while (++i < lines.size() && (lines[i][0] == ' ' || lines[i][0] == '\t'))
      found.push_back(lines[i]);
    break;
  }
  return found;
}

// Sets TZ for its lifetime; the previous value comes back afterwards.
class ScopedTimeZone {
 public:
  // tzset makes the C library re-read TZ at once, both here and when the earlier value, or its
  // absence, is restored.
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

// BuildHeaders with no arguments renders Date in the local zone, so TZ is set to UTC and to a zone
// 5:45 east; the raw X-Library header is replaced in its place by the library's own value, and the
// extra X-Mailer comes last.
TEST(BuildHeaders, TheFrontEndsMessageGivesNineLinesInOrder) {
  constexpr std::string_view kAgent = "Quillo Mail 1.08";
  struct {
    std::string_view sender;
    std::string_view senderValue;
  } senders[] = {
      // The front end's "S <S>" read as a bare address runs both together.
      {"john@example.com", "<\"john@example.com<john\"@example.com>>"},
      {"john.doe@example.com", "john.doe@example.com<john.doe@example.com>"},
  };
  struct {
    const char* tz;
    std::string_view zoneText;
  } zones[] = {{"UTC0", "+0000"}, {"<+0545>-5:45", "+0545"}};

  for (const auto& zone : zones) {
    ScopedTimeZone scoped(zone.tz);
    for (const auto& s : senders) {
      const std::string S(s.sender);
      Message m;
      m.Sender().SetText(S + " <" + S + ">");
      m.ReplyTo().SetAddressesText(S);
      m.From().SetAddress(S);
      m.Recipients().SetAddressesText("Ann Lee <ann@example.org>, bob@example.net");
      m.SetSubject("Quarterly report");
      m.RawHeaders().SetHeader("X-Library", kAgent);
      m.ExtraHeaders().SetHeader("X-Mailer", kAgent);
      m.SetDate(DateTime::FromCivil(2024, 3, 5, 9, 5, 7));

      const Lines expected = {
          "X-Library: Quillo Mail Library 1.0",
          "From: " + S,
          "Subject: Quarterly report",
          "To: \"Ann Lee\" <ann@example.org>, bob@example.net",
          "Sender: " + std::string(s.senderValue),
          "Reply-To: " + S,
          "Date: Tue, 5 Mar 2024 09:05:07 " + std::string(zone.zoneText),
          "X-Priority: 3",
          "X-Mailer: " + std::string(kAgent),
      };
      EXPECT_EQ(m.BuildHeaders().Lines(), expected) << zone.tz << " " << S;
    }
  }
}

// The renderer receives the value that would be printed; with no date set it must lie between the
// times taken before and after the call.
TEST(BuildHeaders, WithoutADateTheTimeOfSendingIsRendered) {
  Message m;
  DateTime rendered;
  const DateTime before = DateTime::Now();
  m.BuildHeaders(kLatin1Q, [&](const DateTime& value) {
    rendered = value;
    return std::string("now");
  });
  EXPECT_LE(before, rendered);
  EXPECT_LE(rendered, DateTime::Now());

  m.SetDate(kDate);
  EXPECT_EQ(HeaderLines(Build(m), "Date"), Lines{"Date: " + std::string(kDateText)});
}

// Sets every field the builder knows so their relative order is fixed; the Bcc list must not
// appear, and MIME-Version follows Content-Type because the message has parts.
TEST(BuildHeaders, EveryHeaderStandsInItsFixedPlace) {
  Message m;
  m.RawHeaders().Add("Received: from somewhere");
  m.From().SetText("Ann <ann@example.com>");
  m.SetSubject("s");
  m.Recipients().SetAddressesText("to@example.com");
  m.CCList().SetAddressesText("cc@example.com");
  m.BccList().SetAddressesText("hidden@example.com");
  m.SetNewsGroups({"comp.mail", "alt.test"});
  m.SetContentType("text/plain");
  m.SetContentTransferEncoding("7bit");
  m.SetContentDisposition("inline");
  m.Parts().AddTextPart();
  m.Parts().AddTextPart();
  m.Sender().SetText("sender@example.com");
  m.ReplyTo().SetAddressesText("reply@example.com");
  m.SetOrganization("Org");
  m.ReceiptRecipient().SetText("receipt@example.com");
  m.SetReferences("<ref@example.com>");
  m.SetDate(kDate);
  m.SetPriority(MessagePriority::mpLowest);
  m.ExtraHeaders().Add("X-Last: 1");

  const Lines lines = Build(m);
  EXPECT_EQ(Names(lines),
            (Lines{"Received", "From", "Subject", "To", "Cc", "Newsgroups", "Content-Type",
                   "MIME-Version", "Content-Transfer-Encoding", "Sender", "Reply-To",
                   "Organization", "Disposition-Notification-To", "References", "Date",
                   "X-Priority", "X-Library", "X-Last"}));
  EXPECT_EQ(HeaderLines(lines, "From"), Lines{"From: \"Ann\" <ann@example.com>"});
  EXPECT_EQ(HeaderLines(lines, "Newsgroups"), Lines{"Newsgroups: comp.mail,alt.test"});
  EXPECT_EQ(HeaderLines(lines, "MIME-Version"), Lines{"MIME-Version: 1.0"});
  EXPECT_EQ(HeaderLines(lines, "X-Priority"), Lines{"X-Priority: 5"});
  EXPECT_EQ(HeaderLines(lines, "Disposition-Notification-To"),
            Lines{"Disposition-Notification-To: receipt@example.com"});

  m.Parts().Clear();
  EXPECT_TRUE(HeaderLines(Build(m), "MIME-Version").empty()) << "only a message with parts";
}

// A raw header whose field is set is replaced where it stood, its continuation line dropped; one
// whose field is empty, here Content-Type, is removed; other raw headers stay in place.
TEST(BuildHeaders, RawHeadersAreReplacedWhereTheyStandOrRemoved) {
  Message m;
  m.SetDate(kDate);
  m.RawHeaders().Assign(Lines{"Subject: old", " folded old", "X-Keep: 1", "Content-Type: text/x"});
  m.SetSubject("new");
  Lines lines = Build(m);
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + 2), (Lines{"Subject: new", "X-Keep: 1"}));
  EXPECT_TRUE(HeaderLines(lines, "Content-Type").empty()) << "an empty ContentType removes it";
  EXPECT_EQ(m.RawHeaders().Count(), 4u) << "the message's own list stays";

  // A UU message writes no Content-Type of its own, so the raw one is kept as it stands.
  m.SetEncoding(MessageEncoding::meUU);
  lines = Build(m);
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + 3),
            (Lines{"Subject: new", "X-Keep: 1", "Content-Type: text/x"}));
}

// Extra headers are appended after the generated ones even when a name repeats, so the block
// carries two Subject and two X-Priority headers.
TEST(BuildHeaders, ExtraHeadersFollowWithoutMatchingNames) {
  Message m;
  m.SetDate(kDate);
  m.SetSubject("generated");
  m.ExtraHeaders().Assign(Lines{"Subject: extra", "X-Priority: 1"});
  const Lines lines = Build(m);
  EXPECT_EQ(Names(lines),
            (Lines{"Subject", "Date", "X-Priority", "X-Library", "Subject", "X-Priority"}));
  EXPECT_EQ(lines.front(), "Subject: generated");
  EXPECT_EQ(lines.back(), "X-Priority: 1");
}

TEST(BuildHeaders, CharSetBecomesAParameterOnAContinuationLine) {
  const std::string related = "Content-Type: " + RelatedContentType(kBoundaries.related);
  // 115 octets is well over 78, so the related type must fold: the rows show a break after its
  // type parameter onto a space-indented line, and charset added on its own tab-indented line.
  ASSERT_EQ(related.size(), 115u);
  struct {
    std::string_view contentType;
    std::string_view charSet;
    bool relatedPart;
    Lines expected;
  } cases[] = {
      {"text/plain",
       "ISO-8859-1",
       false,
       {"Content-Type: text/plain;", "\tcharset=\"ISO-8859-1\""}},
      {"", "ISO-8859-1", false, {"Content-Type: charset=\"ISO-8859-1\""}},
      {"", "", false, {}},
      {"text/own",
       "",
       true,
       {"Content-Type: multipart/related; type=\"multipart/alternative\";",
        " boundary=\"=_NextPart_rel_aaaaaaaaaaaaaaaaaaaaaaaaaa\""}},
      {"",
       "ISO-8859-1",
       true,
       {"Content-Type: multipart/related; type=\"multipart/alternative\";",
        " boundary=\"=_NextPart_rel_aaaaaaaaaaaaaaaaaaaaaaaaaa\";", "\tcharset=\"ISO-8859-1\""}},
  };
  for (const auto& c : cases) {
    Message m;
    m.SetDate(kDate);
    m.SetContentType(c.contentType);
    m.SetCharSet(c.charSet);
    if (c.relatedPart) m.Parts().AddAttachment("a.bin").ExtraHeaders().Add("Content-ID: <1@x>");
    EXPECT_EQ(HeaderLines(Build(m), "Content-Type"), c.expected) << c.contentType << c.charSet;
    // A second run, as for a second Send, gives the same header.
    const std::string stored = m.ContentType();
    EXPECT_EQ(HeaderLines(Build(m), "Content-Type"), c.expected) << c.contentType << c.charSet;
    // ContentType is left as set, so the charset parameter cannot pile up over repeated builds.
    EXPECT_EQ(m.ContentType(), stored);
  }

  Message m;
  m.SetDate(kDate);
  m.SetContentType("text/plain");
  m.SetCharSet("ISO-8859-1");
  Build(m);
  EXPECT_EQ(m.ContentType(), "text/plain") << "header generation only reads the message";
}

// For meUU, Content-Type, MIME-Version and Content-Transfer-Encoding are all left out even when
// set; a text part or a Content-ID attachment makes BuildHeaders throw MessageError, still leaving
// ContentType unchanged.
TEST(BuildHeaders, UUMessagesCarryNoContentHeadersAndRefuseTextAndRelatedParts) {
  Message m;
  m.SetDate(kDate);
  m.SetEncoding(MessageEncoding::meUU);
  m.SetContentType("text/plain");
  m.SetContentTransferEncoding("7bit");
  m.SetCharSet("UTF-8");
  m.Parts().AddAttachment("a.bin");
  const Lines lines = Build(m);
  for (std::string_view name : {"Content-Type", "MIME-Version", "Content-Transfer-Encoding"}) {
    EXPECT_TRUE(HeaderLines(lines, name).empty()) << name;
  }
  EXPECT_EQ(m.ContentType(), "text/plain") << "no charset parameter for UU";

  for (std::string_view kind : {"text", "related"}) {
    Message uu;
    uu.SetEncoding(MessageEncoding::meUU);
    uu.SetContentType("text/plain");
    uu.SetCharSet("UTF-8");
    if (kind == "text") {
      uu.Parts().AddTextPart();
    } else {
      uu.Parts().AddAttachment("a.bin").ExtraHeaders().SetHeader("Content-ID", "<1@x>");
    }
    try {
      Build(uu);
      ADD_FAILURE() << kind << " part accepted";
    } catch (const MessageError& e) {
      EXPECT_STREQ(e.what(), "Invalid Encoding. UU only allows Body and Attachments");
    }
    EXPECT_EQ(uu.ContentType(), "text/plain") << kind;
  }
}

// mpHighest to mpLowest give 1 to 5; mpNormal's 3 is also what a message without a set priority
// shows.
TEST(BuildHeaders, PriorityIsItsOrdinalPlusOne) {
  struct {
    MessagePriority priority;
    std::string_view text;
  } cases[] = {{MessagePriority::mpHighest, "1"},
               {MessagePriority::mpHigh, "2"},
               {MessagePriority::mpNormal, "3"},
               {MessagePriority::mpLow, "4"},
               {MessagePriority::mpLowest, "5"}};
  for (const auto& c : cases) {
    Message m;
    m.SetDate(kDate);
    m.SetPriority(c.priority);
    EXPECT_EQ(HeaderLines(Build(m), "X-Priority"), Lines{"X-Priority: " + std::string(c.text)});
  }
}

// A message with only a date gives exactly three lines: Date, the default X-Priority and
// X-Library.
TEST(BuildHeaders, EmptyValuesGiveNoHeader) {
  Message m;
  m.SetDate(kDate);
  EXPECT_EQ(Build(m), (Lines{"Date: " + std::string(kDateText), "X-Priority: 3",
                             "X-Library: Quillo Mail Library 1.0"}));
}

TEST(BuildHeaders, TheOnInitializeISOHandlerDecidesTheCoding) {
  const std::string subject =
      "Gr\xFC\xDF"
      "e";
  Message m;
  m.SetDate(kDate);
  m.SetSubject(subject);
  EXPECT_EQ(HeaderLines(Build(m), "Subject"), Lines{"Subject: =?ISO-8859-1?Q?Gr=FC=DFe?="});

  // The handler receives transfer, letter and charset by reference, starting from the coding
  // passed in, and what it leaves is used; letter '8' sends the subject's bytes unencoded.
  std::optional<HeaderCoding> seen;
  m.SetOnInitializeISO([&](HeaderTransfer& transfer, char& letter, std::string& charset) {
    seen = HeaderCoding{transfer, letter, charset};
    letter = '8';
  });
  EXPECT_EQ(HeaderLines(Build(m), "Subject"), Lines{"Subject: " + subject});
  EXPECT_EQ(seen, kLatin1Q) << "the handler starts from the defaults";

  // 'B' with windows-1252 gives a B-encoded word labelled windows-1252 over the same subject
  // bytes.
  m.SetOnInitializeISO([](HeaderTransfer&, char& letter, std::string& charset) {
    letter = 'B';
    charset = "windows-1252";
  });
  EXPECT_EQ(HeaderLines(Build(m), "Subject"), Lines{"Subject: =?windows-1252?B?R3L832U=?="});
}

// Groups are joined by bare commas; one is quoted when it holds a space, quote, comma or tab, with
// inner quotes doubled; a lone empty group becomes "" but an empty one after "a" leaves only the
// comma.
TEST(NewsGroupsCommaText, JoinsAndQuotesLikeACommaText) {
  struct {
    std::vector<std::string> groups;
    std::string_view text;
  } cases[] = {
      {{}, ""},
      {{""}, "\"\""},
      {{"comp.mail", "alt.test"}, "comp.mail,alt.test"},
      {{"a b", "c\"d", "e,f", "tab\tx"}, "\"a b\",\"c\"\"d\",\"e,f\",\"tab\tx\""},
      {{"a", ""}, "a,"},
  };
  for (const auto& c : cases) EXPECT_EQ(NewsGroupsCommaText(c.groups), c.text);
}

// Parses a header block with Python's email package and lists each header
// with its decoded value, and the display name and address of every mailbox.
constexpr std::string_view kParseHeaders = R"(import sys, email.parser, email.policy
for line in sys.stdin:
    raw = bytes.fromhex(line.strip())
    msg = email.parser.BytesParser(policy=email.policy.default).parsebytes(raw + b'\r\n\r\n')
    out = []
    for name, value in msg.items():
        out.append('%s: %s' % (name, str(value)))
        if name.lower() in ('from', 'to', 'cc', 'reply-to'):
            for a in value.addresses:
                out.append('%s mailbox: %s | %s' % (name, a.display_name, a.addr_spec))
    print('\n'.join(out).encode('utf-8').hex())
)";

// Joins with CR LF and no line end after the last line; the Python scripts add the blank line that
// ends the header block.
std::string Block(const Lines& lines) {
  std::string block;
  for (const auto& line : lines) block += (block.empty() ? "" : "\r\n") + line;
  return block;
}

// Reads two hex digits at a time; an odd last digit is dropped.
std::string Unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

// Splits at LF only; the text after the last LF is always added, so an empty string gives one
// empty line.
Lines SplitLines(const std::string& text) {
  Lines lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

// Each fill puts CR, LF or both into a value; the built lines must hold neither, show just four
// header names and no Bcc, so no line break can open an extra header.
TEST(BuildHeaders, LineBreaksInValuesNeverStartANewHeader) {
  struct Case {
    std::string_view what;
    void (*fill)(Message&);
    Lines parsed;  // as an independent parser reads the block back
  };
  const Case cases[] = {
      {"subject CR LF", [](Message& m) { m.SetSubject("hi\r\nBcc: x"); }, {"Subject: hi Bcc: x"}},
      {"subject bare LF", [](Message& m) { m.SetSubject("hi\nBcc: x\n"); }, {"Subject: hi Bcc: x"}},
      {"subject bare CR", [](Message& m) { m.SetSubject("hi\rBcc: x"); }, {"Subject: hi Bcc: x"}},
      {"from name",
       [](Message& m) {
         m.From().SetName("Eve\r\nBcc: x");
         m.From().SetAddress("eve@example.com");
       },
       {"From: \"Eve Bcc: x\" <eve@example.com>", "From mailbox: Eve Bcc: x | eve@example.com"}},
      {"recipient name",
       [](Message& m) {
         EmailAddressItem& a = m.Recipients().Add();
         a.SetName("Mallory\nTo: victim@example.org");
         a.SetAddress("mal@example.com");
         m.Recipients().Add().SetAddress("bob@example.net");
       },
       {"To: \"Mallory To: victim@example.org\" <mal@example.com>, bob@example.net",
        "To mailbox: Mallory To: victim@example.org | mal@example.com",
        "To mailbox:  | bob@example.net"}},
      {"organization",
       [](Message& m) { m.SetOrganization("Org\r\nBcc: x\r\n"); },
       {"Organization: Org Bcc: x"}},
  };
  std::vector<std::string> blocks;
  for (const auto& c : cases) {
    Message m;
    m.SetDate(kDate);
    c.fill(m);
    const Lines lines = Build(m);
    for (const auto& line : lines) {
      EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << c.what;
    }
    const Lines names = Names(lines);
    EXPECT_EQ(names.size(), 4u) << c.what << ": one header and Date, X-Priority, X-Library";
    for (const auto& name : names) EXPECT_FALSE(EqualsNoCase(name, "Bcc")) << c.what;
    blocks.push_back(Block(lines));
  }
  const auto outputs = testing::RunPython(kParseHeaders, blocks);
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    Lines parsed = SplitLines(Unhex(outputs[i]));
    // The assertion keeps the resize below from going past zero when Python printed fewer than the
    // three always-present headers.
    ASSERT_GE(parsed.size(), 3u) << blocks[i];
    parsed.resize(parsed.size() - 3);  // Date, X-Priority, X-Library
    EXPECT_EQ(parsed, cases[i].parsed) << blocks[i];
  }
}

// Three subjects, the last long enough to need several encoded words, are built with B and with Q
// words in UTF-8; every line must be at most 78 octets and pure ASCII, and Python must decode name
// and subject exactly.
TEST(BuildHeaders, Utf8SubjectsAndNamesDecodeBackWithAnIndependentParser) {
  const std::vector<std::string> subjects = {
      "Gr\xC3\xBC\xC3\x9F"
      "e an alle",
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xE3\x81\xAE\xE4\xBB\xB6\xE5\x90\x8D with ASCII",
      "Long " + std::string(60, 'x') + " \xD0\xBC\xD0\xB8\xD1\x80 " +
          [] {
            std::string s;
            for (int i = 0; i < 40; ++i) s += "\xE2\x82\xAC";
            return s;
          }(),
  };
  const std::string name = "J\xC3\xBCrgen M\xC3\xBCller, Jr.";
  std::vector<std::string> blocks;
  for (char letter : {'B', 'Q'}) {
    for (const auto& subject : subjects) {
      Message m;
      m.SetDate(kDate);
      m.SetSubject(subject);
      m.From().SetName(name);
      m.From().SetAddress("jm@example.com");
      const Lines lines = Build(m, HeaderCoding{HeaderTransfer::bit8, letter, "UTF-8"});
      for (const auto& line : lines) {
        EXPECT_LE(line.size(), 78u) << line;
        for (unsigned char ch : line) EXPECT_LT(ch, 128) << line;
      }
      blocks.push_back(Block(lines));
    }
  }
  const auto outputs = testing::RunPython(kParseHeaders, blocks);
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const Lines parsed = SplitLines(Unhex(outputs[i]));
    ASSERT_GE(parsed.size(), 3u) << blocks[i];
    EXPECT_EQ(parsed[0], "From: \"" + name + "\" <jm@example.com>") << blocks[i];
    EXPECT_EQ(parsed[1], "From mailbox: " + name + " | jm@example.com") << blocks[i];
    // Blocks were made letter by letter, each over all subjects, so block i holds subject i % 3.
    EXPECT_EQ(parsed[2], "Subject: " + subjects[i % subjects.size()]) << blocks[i];
  }
}

// Folding only puts CR LF before white space that is there, and encoded
// words decode to their text: whatever the subject, a reader that unfolds
// and decodes gets it back unchanged, on lines of at most 998 octets.
TEST(BuildHeaders, RandomSubjectsComeBackUnchanged) {
  // Prints only the decoded Subject, hex-encoded so any bytes survive the pipe back.
  constexpr std::string_view kSubjectOnly = R"(import sys, email.parser, email.policy
for line in sys.stdin:
    raw = bytes.fromhex(line.strip())
    msg = email.parser.BytesParser(policy=email.policy.default).parsebytes(raw + b'\r\n\r\n')
    print(str(msg['Subject']).encode('utf-8').hex())
)";
  // Pieces mix words, specials that force quoting or encoding, encoded-word delimiters, multibyte
  // UTF-8, and runs of spaces and tabs.
  const std::vector<std::string> pieces = {"report",
                                           ",",
                                           ";",
                                           ":",
                                           ".",
                                           "(",
                                           ")",
                                           "\"",
                                           "'",
                                           "=?",
                                           "?=",
                                           "_",
                                           "=",
                                           "\xC3\xA9",
                                           "\xE2\x82\xAC",
                                           "\xE6\x97\xA5",
                                           "a",
                                           "bb",
                                           "x1",
                                           " ",
                                           "  ",
                                           "\t",
                                           " \t "};
  // Subjects cycle through these three codings by index, i % 3.
  const HeaderCoding codings[] = {
      {HeaderTransfer::bit8, 'Q', "UTF-8"},
      {HeaderTransfer::bit8, 'B', "UTF-8"},
      {HeaderTransfer::bit8, 'Q', "ISO-8859-1", Utf8Text::kUtf8WhenValid},
  };
  // A fixed seed gives the same 240 subjects on every run; below(n) draws uniformly from 0 to n -
  // 1.
  std::mt19937 engine(11);
  auto below = [&engine](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(engine);
  };
  std::vector<std::string> subjects;
  std::vector<std::string> blocks;
  for (int i = 0; i < 240; ++i) {
    std::string subject;
    const std::size_t count = 1 + below(60);
    for (std::size_t k = 0; k < count; ++k) {
      // Now and then a long word: longer than a line, or than a line may be.
      if (below(25) == 0) {
        // Long words are 60 to 159 octets, more than a 78-octet line, or 990 to 1389, which with
        // "Subject: " already exceeds 998.
        subject += std::string(below(2) == 0 ? 60 + below(100) : 990 + below(400), 'w');
      } else {
        subject += pieces[below(pieces.size())];
      }
    }
    // Outer white space is trimmed and an empty result becomes "x", since an empty subject
    // produces no Subject header and there would be nothing to compare.
    subject = std::string(Trim(subject));
    if (subject.empty()) subject = "x";
    Message m;
    m.SetDate(kDate);
    m.SetSubject(subject);
    const Lines lines = Build(m, codings[i % 3]);
    std::size_t longest = 0;
    for (const std::string& line : lines) longest = std::max(longest, line.size());
    // Only the 998-octet limit is required here, not the 78 of the previous test.
    EXPECT_LE(longest, 998u) << subject.substr(0, 80);
    subjects.push_back(subject);
    blocks.push_back(Block(lines));
  }
  const auto outputs = testing::RunPython(kSubjectOnly, blocks);
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    EXPECT_EQ(Unhex(outputs[i]), subjects[i]) << blocks[i];
  }
}

// A display name with a word no line could hold goes as encoded words: no
// line over 998 octets, and an RFC 2047 decoder gives the name back.
TEST(BuildHeaders, LongDisplayNamesStayWithinTheLineLimit) {
  // compat32 yields the raw From value; removing CR LF unfolds it, and decode_header with
  // make_header turns encoded words back into text.
  constexpr std::string_view kDecodedFrom = R"(import sys, re, email, email.header, email.policy
for line in sys.stdin:
    raw = bytes.fromhex(line.strip()) + b'\r\n\r\n'
    value = re.sub(r'\r\n', '', email.message_from_bytes(raw, policy=email.policy.compat32)['From']).strip()
    print(str(email.header.make_header(email.header.decode_header(value))).encode().hex())
)";
  struct {
    std::string name;
    bool quoted;  // whether it stays a quoted string
  } cases[] = {
      {std::string(2000, 'b'), false},
      {"Bob " + std::string(1500, 'c') + " Smith", false},
      {std::string(995, 'q'), true},  // 997 octets quoted
      {std::string(996, 'q'), false},
      {"Ann \"" + std::string(994, 'x') + "\"", false},  // the escapes make it too long
  };
  std::vector<std::string> blocks;
  for (const auto& c : cases) {
    Message m;
    m.SetDate(kDate);
    m.From().SetName(c.name);
    m.From().SetAddress("a@example.org");
    const Lines lines = Build(m, HeaderCoding{HeaderTransfer::bit8, 'Q', "UTF-8"});
    std::size_t longest = 0;
    for (const std::string& line : lines) longest = std::max(longest, line.size());
    EXPECT_LE(longest, 998u) << c.name.substr(0, 20);
    blocks.push_back(Block(lines));
  }
  const auto outputs = testing::RunPython(kDecodedFrom, blocks);
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const std::string& name = cases[i].name;
    // A name that stayed a quoted string comes back with its quotes, as QuotedString renders it;
    // names sent as encoded words come back bare.
    EXPECT_EQ(Unhex(outputs[i]), (cases[i].quoted ? QuotedString(name) : name) + " <a@example.org>")
        << name.substr(0, 20);
  }
}

}  // namespace
}  // namespace quillo
