/*
 * Tests the message model. It checks that parts can only be made through their collection, and the
 * state a new message starts in. It checks what Clear empties and keeps, how the encoding names
 * pick an attachment encoder, and how parts are counted. It also checks how attachment file names
 * come from paths, that part header properties are stored as header lines and copied by Assign,
 * and that the list setters copy their arguments. AddParts and ExpectEmpty are shared by several
 * tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "message/message.h"
#include "util/errors.h"

namespace quillo {
namespace {

// Parts exist only inside a collection; the base class cannot be made at all.
static_assert(!std::is_constructible_v<MessagePart, MessageParts&>);
// Neither part type can be built from a collection directly; AddTextPart and AddAttachment are the
// way to get one.
static_assert(!std::is_constructible_v<TextPart, MessageParts&>);
static_assert(!std::is_constructible_v<Attachment, MessageParts&, std::string_view>);

// Adds parts by letter: T text part, A attachment, R attachment with a
// Content-ID, B attachment whose Content-ID is only blanks.
void AddParts(MessageParts& parts, std::string_view kinds) {
  // Every letter other than 'T' adds an attachment named file.bin, so 'A' or any unknown letter
  // gives a plain attachment.
  for (char kind : kinds) {
    if (kind == 'T') {
      parts.AddTextPart();
      continue;
    }
    Attachment& a = parts.AddAttachment("file.bin");
    if (kind == 'R') a.ExtraHeaders().SetHeader("Content-ID", "<part1@example.com>");
    // A lower-case header name whose value is only blanks; the counting cases show that it does
    // not make the attachment related.
    if (kind == 'B') a.ExtraHeaders().Add("content-id:    ");
  }
}

// The state a new message has and Clear restores, apart from the settings
// that Clear keeps.
void ExpectEmpty(const Message& m) {
  // The string properties are joined, so one comparison with "" checks that every one of them is
  // empty.
  EXPECT_EQ(m.Subject() + m.Organization() + m.References() + m.CharSet() + m.ContentType() +
                m.ContentTransferEncoding() + m.ContentDisposition(),
            "");
  EXPECT_EQ(m.Priority(), MessagePriority::mpNormal);
  EXPECT_TRUE(m.UseNowForDate());
  for (const EmailAddressItem* item : {&m.From(), &m.Sender(), &m.ReceiptRecipient()}) {
    EXPECT_EQ(item->Name() + item->Address(), "");
  }
  // The counts are summed, so a total of zero means every list and collection is empty.
  EXPECT_EQ(m.Recipients().Count() + m.CCList().Count() + m.BccList().Count() +
                m.ReplyTo().Count() + m.Parts().Count() + m.Body().Count() +
                m.RawHeaders().Count() + m.ExtraHeaders().Count() + m.NewsGroups().size(),
            0u);
}

TEST(Message, StartsEmptyWithMimeNormalPriorityAndTheDateOfSending) {
  Message m;
  // A new message has a zero date and UseNowForDate on, so the date is filled in when the message
  // is sent.
  EXPECT_TRUE(m.Date().IsZero());
  EXPECT_EQ(m.Encoding(), MessageEncoding::meMIME);
  EXPECT_EQ(m.AttachmentEncoding(), "MIME");
  // The encoder is compared by address with the one FindEncoder returns, which checks that it is
  // the same registered object.
  EXPECT_EQ(&m.Parts().EncoderInfo(), &FindEncoder("MIME"));
  EXPECT_FALSE(m.NoEncode());
  EXPECT_FALSE(m.OnInitializeISO());
  ExpectEmpty(m);
}

// SetDate turns UseNowForDate off. Setting the flag to false keeps the date, and setting it to
// true clears the date back to zero.
TEST(Message, ASetDateTurnsUseNowForDateOffAndWritingTrueClearsIt) {
  Message m;
  m.SetDate(DateTime::FromCivil(2024, 3, 5, 9, 5, 7));
  EXPECT_FALSE(m.UseNowForDate());
  m.SetUseNowForDate(false);
  EXPECT_EQ(m.Date(), DateTime::FromCivil(2024, 3, 5, 9, 5, 7));
  m.SetUseNowForDate(true);
  EXPECT_TRUE(m.UseNowForDate());
  EXPECT_TRUE(m.Date().IsZero());
}

// Clear keeps the encoding, the encoder it implies, NoEncode and the ISO handler; the handler's
// call count shows it still runs.
TEST(Message, ClearEmptiesContentButKeepsEncodingNoEncodeAndHandler) {
  Message m;
  m.SetEncoding(MessageEncoding::meUU);
  m.SetNoEncode(true);
  int calls = 0;
  m.SetOnInitializeISO([&](HeaderTransfer&, char&, std::string&) { ++calls; });
  m.SetSubject("s");
  m.SetOrganization("o");
  m.SetReferences("<r@x>");
  m.SetCharSet("UTF-8");
  m.SetContentType("text/plain");
  m.SetContentTransferEncoding("7bit");
  m.SetContentDisposition("inline");
  m.SetPriority(MessagePriority::mpLow);
  m.SetDate(DateTime::FromCivil(2020, 1, 1));
  m.From().SetText("Ann <ann@example.com>");
  m.Sender().SetText("s@example.com");
  m.ReceiptRecipient().SetText("r@example.com");
  m.Recipients().SetAddressesText("a@x, b@x");
  m.CCList().SetAddressesText("c@x");
  m.BccList().SetAddressesText("d@x");
  m.ReplyTo().SetAddressesText("e@x");
  m.NewsGroups().push_back("comp.mail");
  m.Body().Add("line");
  m.RawHeaders().SetHeader("X-A", "1");
  m.ExtraHeaders().SetHeader("X-B", "2");
  AddParts(m.Parts(), "TA");

  m.Clear();
  EXPECT_EQ(m.Encoding(), MessageEncoding::meUU);
  EXPECT_EQ(m.AttachmentEncoding(), "UUE");
  EXPECT_TRUE(m.NoEncode());
  ASSERT_TRUE(m.OnInitializeISO());
  HeaderTransfer t = HeaderTransfer::bit8;
  char letter = 'B';
  std::string charset;
  // The arguments are arbitrary; only the handler's call count is checked.
  m.DoInitializeISO(t, letter, charset);
  EXPECT_EQ(calls, 1);

  ExpectEmpty(m);
}

// meUU maps to "UUE" and meMIME to "MIME". A name set directly is stored as given but found
// without regard to case, so "xxe" selects the "XXE" encoder.
TEST(Message, EncodingChoosesTheAttachmentEncoderAndUnknownNamesChangeNothing) {
  Message m;
  m.SetEncoding(MessageEncoding::meUU);
  EXPECT_EQ(m.AttachmentEncoding(), "UUE");
  EXPECT_EQ(&m.Parts().EncoderInfo(), &FindEncoder("UUE"));
  m.SetEncoding(MessageEncoding::meMIME);
  EXPECT_EQ(m.AttachmentEncoding(), "MIME");

  m.SetAttachmentEncoding("xxe");
  EXPECT_EQ(m.AttachmentEncoding(), "xxe");
  EXPECT_EQ(&m.Parts().EncoderInfo(), &FindEncoder("XXE"));
  // An unknown name throws MailError and leaves both the stored name and the encoder as they were.
  try {
    m.SetAttachmentEncoding("QP");
    ADD_FAILURE() << "QP accepted";
  } catch (const MailError& e) {
    EXPECT_STREQ(e.what(), "Message encoder not found: QP");
  }
  EXPECT_EQ(m.AttachmentEncoding(), "xxe");
  EXPECT_EQ(&m.Parts().EncoderInfo(), &FindEncoder("XXE"));
}

// Related attachments count among the attachments too. "ARAT" gives 1 text part, 3 attachments and
// 1 related; "TTB" gives no related part because its Content-ID is blank.
TEST(MessageParts, CountPartsTotalsTextPartsAttachmentsAndRelatedOnes) {
  struct {
    std::string_view kinds;
    std::size_t text, attachments, related;
  } cases[] = {
      {"", 0, 0, 0},     {"TTR", 2, 1, 1}, {"TTB", 2, 1, 0},
      {"ARAT", 1, 3, 1}, {"RRR", 0, 3, 3}, {"TTTT", 4, 0, 0},
  };
  for (const auto& c : cases) {
    MessageParts parts;
    AddParts(parts, c.kinds);
    const PartCounts counts = parts.CountParts();
    EXPECT_EQ(counts.textParts, c.text) << c.kinds;
    EXPECT_EQ(counts.attachments, c.attachments) << c.kinds;
    EXPECT_EQ(counts.related, c.related) << c.kinds;
  }

  MessageParts parts;
  AddParts(parts, "TR");
  // Deleting index 1 removes the related attachment, so both attachment counts drop to zero.
  parts.Delete(1);
  const PartCounts counts = parts.CountParts();
  EXPECT_EQ(counts.attachments + counts.related, 0u);
  EXPECT_EQ(counts.textParts, 1u);
}

// The cases show '/' as the only separator: paths using only backslashes or a drive colon keep
// their whole text. A trailing '/' leaves an empty name, and StoredPath always keeps the full
// path.
TEST(Attachment, FileNameIsThePathAfterItsLastSeparator) {
  struct {
    std::string_view path;
    std::string_view name;
  } cases[] = {
      {"C:\\dir\\a.bin", "C:\\dir\\a.bin"},
      {"a.bin", "a.bin"},
      {"C:a.bin", "C:a.bin"},
      {"in/report: final.pdf", "report: final.pdf"},
      {"/tmp/x/y.txt", "y.txt"},
      {"dir\\sub/z.dat", "z.dat"},
      {"dir/", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    MessageParts parts;
    const Attachment& a = parts.AddAttachment(c.path);
    EXPECT_EQ(a.AttachmentFileName(), c.name) << c.path;
    EXPECT_EQ(a.StoredPath(), c.path);
    EXPECT_EQ(&a.Collection(), &parts);
  }
}

// Content-ID goes into ExtraHeaders, so PartHeaders holds just the three lines the setters made,
// in the order they were set.
TEST(MessagePart, HeaderPropertiesLiveInPartHeadersAndAssignCopiesThem) {
  MessageParts parts;
  Attachment& a = parts.AddAttachment("/in/a.bin");
  a.SetContentType("image/png");
  a.SetContentTransfer("base64");
  a.SetContentDisposition("inline");
  a.ExtraHeaders().SetHeader("Content-ID", "<a@x>");
  EXPECT_EQ(a.PartHeaders().Lines(), (std::vector<std::string>{"Content-Type: image/png",
                                                               "Content-Transfer-Encoding: base64",
                                                               "Content-Disposition: inline"}));
  // Setting a property to empty removes its header line instead of leaving it with an empty value.
  a.SetContentTransfer("");
  EXPECT_EQ(a.PartHeaders().Count(), 2u);
  EXPECT_EQ(a.ContentTransfer(), "");

  Attachment& b = parts.AddAttachment("/other/b.bin");
  // Assign copies the headers, the file name and the extra headers, but b keeps its own stored
  // path. Clearing a's extra headers afterwards leaves b's copy intact.
  b.Assign(a);
  EXPECT_EQ(b.ContentType(), "image/png");
  EXPECT_EQ(b.ContentDisposition(), "inline");
  EXPECT_EQ(b.AttachmentFileName(), "a.bin");
  EXPECT_EQ(b.StoredPath(), "/other/b.bin");
  EXPECT_EQ(b.ExtraHeaders().GetHeader("Content-ID"), "<a@x>");
  a.ExtraHeaders().Clear();
  EXPECT_EQ(b.ExtraHeaders().Count(), 1u);

  TextPart& t = parts.AddTextPart(LineList{"one", "two"});
  t.SetContentType("text/html");
  TextPart& u = parts.AddTextPart();
  // The body lines are copied, so lines added to t later do not reach u.
  u.Assign(t);
  t.Body().Add("three");
  EXPECT_EQ(u.Body(), (LineList{"one", "two"}));
  EXPECT_EQ(u.ContentType(), "text/html");
  // Two attachments and two text parts, in the order they were added, so u sits at index 3.
  EXPECT_EQ(parts.Count(), 4u);
  EXPECT_EQ(&parts.Items(3), &u);
}

// Changing a list after passing it to a setter does not change the message, so each setter keeps
// its own copy.
TEST(Message, WrittenListsAreCopiesOfTheirSources) {
  Message m;
  LineList body{"a", "b"};
  m.SetBody(body);
  body.Add("c");
  EXPECT_EQ(m.Body(), (LineList{"a", "b"}));

  HeaderList extra;
  extra.SetHeader("X-A", "1");
  m.SetExtraHeaders(extra);
  extra.SetHeader("X-A", "2");
  EXPECT_EQ(m.ExtraHeaders().GetHeader("X-A"), "1");

  std::vector<std::string> groups{"g1"};
  m.SetNewsGroups(groups);
  groups.push_back("g2");
  EXPECT_EQ(m.NewsGroups().size(), 1u);
}

}  // namespace
}  // namespace quillo
