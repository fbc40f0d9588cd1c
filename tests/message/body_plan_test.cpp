// How a plain body travels: the plan from a scan and the server's 8BITMIME,
// and what a reader (Python's email package) makes of what the writer writes.
#include "message/body_plan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "coders/quoted_printable_body_encoder.h"
#include "message/message_client.h"
#include "support/python_runner.h"
#include "util/byte_sink.h"

namespace quillo {
namespace {

const HeaderCoding kUtf8Locale{HeaderTransfer::bit8, 'Q', "UTF-8", Utf8Text::kCharsetOnly};
// In the first coding the body label is the UTF-8 charset; in the second the charset is
// ISO-8859-1, but kUtf8WhenValid lets well-formed UTF-8 text be labelled UTF-8, as the C-locale
// rows expect.
const HeaderCoding kCLocale{HeaderTransfer::bit8, 'Q', "ISO-8859-1", Utf8Text::kUtf8WhenValid};

const std::string kGruesse =
    "Gr\xC3\xBC\xC3\x9F"
    "e aus K\xC3\xB6ln";
const std::string kLatin1 =
    "Gr\xFC\xDF"
    "e aus K\xF6ln";
// 1204 octets on one line, above the 998-octet limit, so even a server with 8BITMIME gets it
// quoted-printable.
const std::string kLongLine = std::string(1200, 'x') + " end";

TEST(PlanBody, ChoosesTheEncodingAndTheLabel) {
  struct {
    const char* name;
    std::string text;
    bool serverTakesEightBit;
    HeaderCoding coding;
    BodyEncoding encoding;
    std::string charset;
  } cases[] = {
      {"ASCII goes as it is", "Hello\n.dot\n", false, kUtf8Locale, BodyEncoding::kAsIs, ""},
      {"UTF-8 text to a server with 8BITMIME", kGruesse, true, kUtf8Locale, BodyEncoding::kEightBit,
       "UTF-8"},
      {"UTF-8 text to a server without it", kGruesse, false, kUtf8Locale,
       BodyEncoding::kQuotedPrintable, "UTF-8"},
      {"a long ASCII line", kLongLine, true, kUtf8Locale, BodyEncoding::kQuotedPrintable, "UTF-8"},
      {"a long line of \"=\"", std::string(3000, '=') + "\n", true, kUtf8Locale,
       BodyEncoding::kQuotedPrintable, "UTF-8"},
      {"UTF-8 text in the C locale", kGruesse, true, kCLocale, BodyEncoding::kEightBit, "UTF-8"},
      {"Latin-1 text in the C locale", kLatin1, true, kCLocale, BodyEncoding::kEightBit,
       "ISO-8859-1"},
      {"ISO-2022-JP output is 7-bit", kGruesse, false,
       HeaderCoding{HeaderTransfer::iso2022jp, 'B', "ISO-2022-JP", Utf8Text::kCharsetOnly},
       BodyEncoding::kAsIs, ""},
  };
  // Each case plans from the scan, the server's 8BITMIME answer and the header coding: pure ASCII
  // needs no label, 8-bit text goes 8bit only where the server takes it, over-long lines force
  // quoted-printable, and the ISO-2022-JP coding gives as-is with no charset.
  for (const auto& c : cases) {
    const BodyScanResult scan = ScanBody(c.text);
    const BodyPlan plan = PlanBody(scan, c.serverTakesEightBit, c.coding);
    EXPECT_EQ(plan.encoding, c.encoding) << c.name;
    EXPECT_EQ(plan.charset, c.charset) << c.name;
    // For quoted-printable the plan's wireSize must be at least the actual encoded size, so it can
    // serve as an upper bound; otherwise it is the scan's own wire size unchanged.
    if (plan.encoding == BodyEncoding::kQuotedPrintable) {
      EXPECT_GE(plan.wireSize, EncodeQuotedPrintableBody(c.text).size()) << c.name;
    } else {
      EXPECT_EQ(plan.wireSize, scan.wireSize) << c.name;
    }
  }
}

// What Python reads back: defects, the body's Content-Type and transfer
// encoding, whether every line is within 998 octets, and the decoded text.
constexpr std::string_view kReadBack = R"PY(
import email, email.policy, sys
for line in sys.stdin:
    raw = bytes.fromhex(line.strip())
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    body = msg.get_body(preferencelist=('plain',))
    defects = len(msg.defects) + sum(len(p.defects) for p in msg.walk())
    short = all(len(l) <= 998 for l in raw.split(b'\r\n'))
    text = body.get_content().replace('\r\n', '\n')
    print('%d|%s|%s|%s|%s|%s' % (defects, msg.get('MIME-Version'), body.get_content_type(),
          body.get('Content-Transfer-Encoding'), short, text.encode('utf-8').hex()))
)PY";

struct WriteCase {
  const char* name;
  std::string text;  // LF lines
  bool attachment;
  BodyPlan plan;
  std::string transfer;  // what the body part declares
};

// Each case is written by MessageClient with a fixed plan, un-stuffed, and handed to a single
// Python run together with the others.
TEST(BodyPlan, ReadersGetTheTextBackWhateverTheEncoding) {
  const BodyPlan eightBit{BodyEncoding::kEightBit, "UTF-8", 0};
  const BodyPlan quoted{BodyEncoding::kQuotedPrintable, "UTF-8", 0};
  // Lines beginning with one and two dots exercise dot-stuffing, and " =?=" puts '=' into the
  // text, which quoted-printable must escape.
  const std::string dots = ".dot line\n..two dots\n" + kGruesse + " =?=\n";
  const std::vector<WriteCase> cases = {
      {"8bit", dots, false, eightBit, "8bit"},
      {"quoted-printable", dots, false, quoted, "quoted-printable"},
      {"a long line quoted-printable", kLongLine + "\n.x\n", false, quoted, "quoted-printable"},
      {"8bit beside an attachment", dots, true, eightBit, "8bit"},
      {"quoted-printable beside an attachment", kLongLine + "\n", true, quoted, "quoted-printable"},
  };
  // The attachment's file must exist while the messages are written; it is removed at the end of
  // the test.
  const std::string attachmentPath =
      std::string(::testing::TempDir()) + "/quillo_body_plan_attachment.bin";
  {
    FILE* file = std::fopen(attachmentPath.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("attached", file);
    std::fclose(file);
  }
  std::vector<std::string> wires;
  for (const WriteCase& c : cases) {
    Message message;
    message.From().SetAddress("a@example.org");
    message.Recipients().Add().SetAddress("b@example.org");
    message.SetSubject("plan");
    LineList body;
    body.AdoptText(c.text);
    message.SetBody(body);
    if (c.attachment) message.Parts().AddAttachment(attachmentPath);
    StringSink sink;
    MessageClient writer(sink);
    writer.SetBodyPlan(c.plan);
    writer.WriteMessage(message);
    writer.Finish();
    // Un-stuff as the receiving server does.
    std::string wire;
    // Drops one leading dot from each CR LF line, undoing the writer's dot-stuffing, so Python
    // sees the message as it is stored after DATA.
    for (std::size_t at = 0; at < sink.Text().size();) {
      const std::size_t end = sink.Text().find("\r\n", at);
      std::string line = sink.Text().substr(at, end - at);
      if (line.starts_with('.')) line.erase(0, 1);
      wire += line + "\r\n";
      at = end + 2;
    }
    wires.push_back(wire);
  }
  const std::vector<std::string> outputs = testing::RunPython(kReadBack, wires);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const WriteCase& c = cases[i];
    // Expected: zero defects, MIME-Version 1.0 even without an attachment, a text/plain body
    // declaring the case's transfer encoding, no line over 998 octets, and the original LF text
    // back.
    EXPECT_EQ(outputs[i], "0|1.0|text/plain|" + c.transfer + "|True|" + testing::Hex(c.text))
        << c.name << "\n"
        << wires[i];
  }
  std::remove(attachmentPath.c_str());
}

TEST(BodyPlan, AsItIsChangesNoByte) {
  Message message;
  // A fixed date keeps both runs' Date headers identical, so the whole outputs can be compared
  // byte for byte.
  message.SetDate(DateTime::FromCivil(2024, 6, 1, 12));
  message.SetBody(LineList{"Hello", ".dot"});
  StringSink plain;
  MessageClient first(plain);
  first.WriteMessage(message);
  first.Finish();
  StringSink planned;
  MessageClient second(planned);
  second.SetBodyPlan(BodyPlan{BodyEncoding::kAsIs, "", 0});
  second.WriteMessage(message);
  second.Finish();
  EXPECT_EQ(planned.Text(), plain.Text());
  // An as-is plan adds no MIME headers, unlike the 8bit and quoted-printable plans in the previous
  // test.
  EXPECT_EQ(plain.Text().find("MIME-Version"), std::string::npos);
}

}  // namespace
}  // namespace quillo
