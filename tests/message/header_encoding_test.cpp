/*
 * Checks the header encoders against fixed expectations and against Python's email package as an
 * independent reader. Q and B wrap EncodeHeaderValue with an 8-bit transfer and the Latin-1 label,
 * so a case only gives its text and specials. Other tests pass a HeaderCoding, either written out
 * or taken from ChooseHeaderDefaultsFor. Several tests store the encoded value through
 * HeaderList::SetHeader, so the folding that list adds is part of what is checked. The Python
 * tests gather every header first, make one RunPython call, and pair the i-th output line with the
 * i-th input.
 */
#include "message/header_encoding.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "message/header_list.h"
#include "support/python_runner.h"

namespace quillo {
namespace {

// Charset label used by the Q and B helpers and by the tests that call the five-argument
// EncodeHeaderValue directly.
constexpr std::string_view kLatin1 = "ISO-8859-1";

// Q-encodes text under the 8-bit transfer and the Latin-1 label; specials lists extra characters
// that force their word into an encoded word, none by default.
std::string Q(std::string_view text, std::string_view specials = "") {
  return EncodeHeaderValue(text, specials, 'Q', HeaderTransfer::bit8, kLatin1);
}
std::string B(std::string_view text, std::string_view specials = "") {
  return EncodeHeaderValue(text, specials, 'B', HeaderTransfer::bit8, kLatin1);
}

// Splits an encoded value at each CR LF TAB, the fold placed between encoded words, so each word's
// length can be checked. start jumps three characters past each separator, and the text after the
// last one, or the whole value when there is none, becomes the final element.
std::vector<std::string> SplitWords(const std::string& encoded) {
  std::vector<std::string> words;
  std::size_t start = 0;
  for (std::size_t end; (end = encoded.find("\r\n\t", start)) != std::string::npos;
       start = end + 3) {
    words.push_back(encoded.substr(start, end - start));
  }
  words.push_back(encoded.substr(start));
  return words;
}

// Only whitespace-delimited words with bytes that need encoding become encoded words. Neighbouring
// such words share one run together with the blanks between them, and a TAB, CR or LF inside a run
// is escaped rather than kept; a lowercase letter is written into the word as given.
TEST(EncodeHeaderValue, EncodesOnlyTheWordsThatNeedIt) {
  struct {
    std::string_view text;
    char letter;
    std::string_view expected;
  } cases[] = {
      {"Gr\xFC\xDF"
       "e an alle",
       'Q', "=?ISO-8859-1?Q?Gr=FC=DFe?= an alle"},
      {"Gr\xFC\xDF"
       "e an alle",
       'B', "=?ISO-8859-1?B?R3L832U=?= an alle"},
      {"Gr\xFC\xDF"
       "e \xD6l",
       'Q', "=?ISO-8859-1?Q?Gr=FC=DFe_=D6l?="},
      {"Gr\xFC\xDF"
       "e \xD6l",
       'B', "=?ISO-8859-1?B?R3L832Ug1mw=?="},
      {"Gr\xFC\xDF"
       "e\t\xD6l",
       'Q', "=?ISO-8859-1?Q?Gr=FC=DFe=09=D6l?="},
      {"Gr\xFC\xDF"
       "e\t\xD6l",
       'q', "=?ISO-8859-1?q?Gr=FC=DFe=09=D6l?="},
      {"plain =?x?= text", 'Q', "plain =?x?= text"},
      {"plain =?x?= text", 'B', "plain =?x?= text"},
      // Whitespace in front of and behind a run stays plain; "=", "?" and "_"
      // are escaped inside a run.
      {"  a \xE9=?_ b  ", 'Q', "  a =?ISO-8859-1?Q?=E9=3D=3F=5F?= b  "},
      {"\xE9\r\n\xE9", 'Q', "=?ISO-8859-1?Q?=E9=0D=0A=E9?="},
      {"", 'Q', ""},
      {"   ", 'B', "   "},
      // Any other letter means base64 with that letter in the word.
      {"\xE9", 'X', "=?ISO-8859-1?X?6Q==?="},
      {"x\x7F", 'Q', "=?ISO-8859-1?Q?x=7F?="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeHeaderValue(c.text, "", c.letter, HeaderTransfer::bit8, kLatin1), c.expected)
        << c.text;
  }
  // With letter 8 the value comes back unchanged, even with control bytes, bytes above 127 and the
  // address specials.
  const std::string raw =
      "Gr\xFC\xDF"
      "e \x01 \xFF";
  EXPECT_EQ(EncodeHeaderValue(raw, kAddressSpecials, '8', HeaderTransfer::bit8, kLatin1), raw);
}

TEST(EncodeHeaderValue, SplitsRunsIntoWordsOfAtMost75Characters) {
  const std::string q = Q("xxxxxxxxxx " + std::string(30, '\xE4'));
  // The plain leading word and its blank stay outside the encoded run.
  ASSERT_EQ(q.substr(0, 11), "xxxxxxxxxx ");
  const auto qWords = SplitWords(q.substr(11));
  ASSERT_EQ(qWords.size(), 2u);
  // The Q prefix is 15 characters and the suffix 2, leaving 58 for the text: 19 three-character
  // escapes give a 74-character word, and a twentieth would give 77. So the 30 bytes split 19 and
  // 11, and the second word is 15 + 33 + 2 = 50.
  EXPECT_EQ(qWords[0].size(), 74u);
  std::string e4s;
  for (int i = 0; i < 19; ++i) e4s += "=E4";
  EXPECT_EQ(qWords[0], "=?ISO-8859-1?Q?" + e4s + "?=");
  EXPECT_EQ(qWords[1].size(), 15u + 11 * 3 + 2);

  // For B, 58 free characters hold at most 56 base64 characters, which is 42 bytes, so 90 bytes
  // split 42, 42 and 6. That makes words of 56 + 17 = 73 and 8 + 17 = 25 characters.
  const auto bWords = SplitWords(B(std::string(90, '\xE4')));
  ASSERT_EQ(bWords.size(), 3u);
  EXPECT_EQ(bWords[0].size(), 73u);
  EXPECT_EQ(bWords[1].size(), 73u);
  EXPECT_EQ(bWords[2].size(), 25u);
  for (const auto& w : bWords) {
    EXPECT_EQ(w.substr(0, 15), "=?ISO-8859-1?B?");
    EXPECT_EQ(w.substr(w.size() - 2), "?=");
  }
}

// Under kAddressSpecials a comma forces its word into an encoded word while the next plain word
// stays plain; without specials the same text is left alone.
TEST(EncodeHeaderValue, SpecialsForceEncodingOfTheirWords) {
  EXPECT_EQ(Q("M\xFCller, Hans", kAddressSpecials), "=?ISO-8859-1?Q?M=FCller=2C?= Hans");
  EXPECT_EQ(Q("Lee, Ann", kAddressSpecials), "=?ISO-8859-1?Q?Lee=2C?= Ann");
  EXPECT_EQ(Q("Lee, Ann"), "Lee, Ann");
}

// A printable name is quoted, with quotes and backslashes escaped by a backslash. An empty name
// leaves the bare address, an empty address still gets angle brackets, and a name that needs
// encoding is written unquoted as encoded words.
TEST(EncodeMailbox, QuotesPrintableNamesAndEncodesOthers) {
  EXPECT_EQ(EncodeMailbox(EmailAddressItem("Ann Lee", "a@b.c"), 'Q', HeaderTransfer::bit8, kLatin1),
            "\"Ann Lee\" <a@b.c>");
  EXPECT_EQ(EncodeMailbox(EmailAddressItem("", "a@b.c"), 'Q', HeaderTransfer::bit8, kLatin1),
            "a@b.c");
  EXPECT_EQ(EncodeMailbox(EmailAddressItem("Ann", ""), 'Q', HeaderTransfer::bit8, kLatin1),
            "\"Ann\" <>");
  EXPECT_EQ(
      EncodeMailbox(EmailAddressItem("a \"b\" \\c", "x y"), 'Q', HeaderTransfer::bit8, kLatin1),
      "\"a \\\"b\\\" \\\\c\" <x y>");
  EXPECT_EQ(EncodeMailbox(EmailAddressItem("M\xFCller, Hans", "a@b.c"), 'Q', HeaderTransfer::bit8,
                          kLatin1),
            "=?ISO-8859-1?Q?M=FCller=2C?= Hans <a@b.c>");
}

// Entries are joined by a comma and a blank. An empty list gives an empty string, and an item with
// neither name nor address gives an empty entry, hence ", , ".
TEST(EncodeMailboxList, JoinsWithCommaAndBlank) {
  EmailAddressList list;
  const HeaderCoding coding{HeaderTransfer::bit8, 'Q', "ISO-8859-1"};
  EXPECT_EQ(EncodeMailboxList(list, coding), "");
  list.Add() = EmailAddressItem("Ann", "a@b.c");
  list.Add() = EmailAddressItem("", "d@e.f");
  EXPECT_EQ(EncodeMailboxList(list, coding), "\"Ann\" <a@b.c>, d@e.f");
  list.Add();
  list.Add().SetAddress("g@h");
  EXPECT_EQ(EncodeMailboxList(list, coding), "\"Ann\" <a@b.c>, d@e.f, , g@h");
}

// A display name from outside goes through encoding and SetHeader without
// adding a header line.
TEST(EncodeMailbox, NameWithLineBreaksStaysInOneHeader) {
  // Each letter, including 8 which encodes nothing, must leave the CR LF in both the name and the
  // address unable to start a Bcc line once SetHeader stores the value. Every stored line is also
  // checked for CR and LF.
  const HeaderCoding codings[] = {{HeaderTransfer::bit8, 'Q', "UTF-8"},
                                  {HeaderTransfer::bit8, 'B', "UTF-8"},
                                  {HeaderTransfer::bit8, '8', "UTF-8"}};
  for (const auto& coding : codings) {
    EmailAddressList list;
    list.Add() = EmailAddressItem("Ann\r\nBcc: x@evil.example", "a@b.c");
    list.Add() = EmailAddressItem("Bob", "b@c.d\r\nBcc: y@evil.example");
    HeaderList h;
    h.SetHeader("To", EncodeMailboxList(list, coding));
    h.SetHeader("Subject", "s");
    EXPECT_EQ(h.FindHeader("Bcc"), -1) << coding.headerEncoding;
    for (const auto& line : h) EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
  }
}

// Expected outputs wrap each converted stretch in one escape sequence before it and one after it,
// so plain ASCII passes through untouched and empty input gives empty output.
TEST(ConvertToIso2022Jp, ConvertsShiftJis) {
  struct {
    std::string_view in, out;
  } cases[] = {
      {"plain ASCII", "plain ASCII"},
      {"a\x88\x9F"
       "b",
       "a\x1b$B\x30\x21\x1b(Bb"},
      {"\xB6\xDE", "\x1b$B\x25\x2C\x1b(B"},
      {"\xCA\xDF\xCA\xDE\xB3\xDE", "\x1b$B\x25\x51\x25\x50\x25\x74\x1b(B"},
      {"\xA1\xA6\xB0\xB1\xDD\xDE\xDF",
       "\x1b$B\x21\x23\x25\x72\x21\x3C\x25\x22\x25\x73\x21\x2B\x21\x2C\x1b(B"},
      // A mark that cannot combine is converted on its own.
      {"\xB1\xDE", "\x1b$B\x25\x22\x21\x2B\x1b(B"},
      // Dropped: 0x80, 0xA0, 0xFD..0xFF alone; 0xF0..0xFC with the byte after;
      // a first byte at the end; a pair with an invalid second byte.
      {"a\x80\xA0\xFD\xFE\xFF"
       "b",
       "ab"},
      {"a\xF0\x41"
       "b",
       "ab"},
      {"a\x88", "a"},
      {"a\x88\x20"
       "b",
       "ab"},
      {"\xEA\xA4", "\x1b$B\x74\x26\x1b(B"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConvertToIso2022Jp(c.in), c.out);
    // Fed in pieces, cut anywhere (one byte at a time included), a line
    // becomes the same; a converter goes on with the next line afresh.
    for (std::size_t piece = 1; piece <= c.in.size(); ++piece) {
      // A fresh converter for each piece size; the same object then handles two lines in a row, so
      // whatever state EndLine leaves behind is tested too.
      Iso2022JpLineConverter converter;
      std::string out;
      for (int line = 0; line < 2; ++line) {
        // Piece sizes run from one byte to the whole line, so a double-byte pair, or a character
        // and the mark after it, can fall across two Feed calls; for empty input no piece size
        // runs.
        for (std::size_t at = 0; at < c.in.size(); at += piece) {
          converter.Feed(c.in.substr(at, piece), out);
        }
        // An empty Feed before EndLine must not change what the whole-line conversion expects.
        converter.Feed("", out);
        converter.EndLine(out);
      }
      EXPECT_EQ(out, std::string(c.out) + std::string(c.out)) << "pieces of " << piece;
    }
  }
}

TEST(EncodeHeaderValue, Iso2022JpTransferConvertsFirst) {
  // The escape sequences hold ESC, so the run is encoded as one word.
  EXPECT_EQ(EncodeHeaderValue("\xB6\xDE x", "", 'B', HeaderTransfer::iso2022jp, "ISO-2022-JP"),
            "=?ISO-2022-JP?B?GyRCJSwbKEI=?= x");
  // With letter 8 the converted bytes, escape sequences included, are returned as they are.
  EXPECT_EQ(EncodeHeaderValue("\xB6\xDE", "", '8', HeaderTransfer::iso2022jp, "ISO-2022-JP"),
            "\x1b$B\x25\x2C\x1b(B");
}

// A HeaderCoding given with three fields leaves utf8Text at its default member value; only the C,
// POSIX and empty rows add kUtf8WhenValid. Latin-1 locales, including the euro variant, get Q with
// ISO-8859-1. Chinese, Japanese and Korean get B, and only Shift_JIS and CP932 switch to the
// iso2022jp transfer.
TEST(ChooseHeaderDefaults, FollowsLanguageAndCharacterSet) {
  using T = HeaderTransfer;
  using U = Utf8Text;
  struct {
    std::string_view locale, codeset;
    HeaderCoding expected;
  } cases[] = {
      // No locale set: valid UTF-8 text is labelled UTF-8, other text ISO-8859-1.
      {"C", "ANSI_X3.4-1968", {T::bit8, 'Q', "ISO-8859-1", U::kUtf8WhenValid}},
      {"POSIX", "ANSI_X3.4-1968", {T::bit8, 'Q', "ISO-8859-1", U::kUtf8WhenValid}},
      {"", "", {T::bit8, 'Q', "ISO-8859-1", U::kUtf8WhenValid}},
      {"en_US.ISO-8859-1", "ISO-8859-1", {T::bit8, 'Q', "ISO-8859-1"}},
      {"de_DE.ISO-8859-1", "ISO-8859-1", {T::bit8, 'Q', "ISO-8859-1"}},
      {"de_DE@euro", "ISO-8859-15", {T::bit8, 'Q', "ISO-8859-1"}},
      {"zh_CN.GB2312", "GB2312", {T::bit8, 'B', "GB2312"}},
      {"zh_SG", "GB2312", {T::bit8, 'B', "GB2312"}},
      {"zh_TW.BIG5", "BIG5", {T::bit8, 'B', "Big5"}},
      {"zh_HK.BIG5-HKSCS", "BIG5-HKSCS", {T::bit8, 'B', "Big5"}},
      {"ja_JP.SJIS", "SHIFT_JIS", {T::iso2022jp, 'B', "ISO-2022-JP"}},
      {"ja_JP.cp932", "CP932", {T::iso2022jp, 'B', "ISO-2022-JP"}},
      {"ja_JP.eucJP", "EUC-JP", {T::bit8, 'B', "EUC-JP"}},
      {"ko_KR.EUC-KR", "EUC-KR", {T::bit8, 'B', "EUC-KR"}},
      // UTF-8 text is labelled UTF-8 whatever the language; the letter stays.
      {"C.UTF-8", "UTF-8", {T::bit8, 'Q', "UTF-8"}},
      {"en_US.UTF-8", "UTF-8", {T::bit8, 'Q', "UTF-8"}},
      {"de_DE.utf8", "utf8", {T::bit8, 'Q', "UTF-8"}},
      {"ja_JP.UTF-8", "UTF-8", {T::bit8, 'B', "UTF-8"}},
      {"zh_CN.UTF-8", "UTF-8", {T::bit8, 'B', "UTF-8"}},
      {"zh_TW.UTF-8", "UTF-8", {T::bit8, 'B', "UTF-8"}},
      {"ko_KR.UTF-8", "UTF-8", {T::bit8, 'B', "UTF-8"}},
  };
  for (const auto& c : cases) {
    const HeaderCoding got = ChooseHeaderDefaultsFor(c.locale, c.codeset);
    // On failure the letter and charset that came back are printed next to the locale, so the
    // mismatching row is easy to spot.
    EXPECT_EQ(got, c.expected) << c.locale << " " << got.headerEncoding << " " << got.headerCharSet;
  }
  // The C locale the tests run in.
  EXPECT_EQ(ChooseHeaderDefaults(), ChooseHeaderDefaultsFor(ProcessLocaleName(), ProcessCodeset()));
}

// A name counts when it is C, POSIX or empty, or one of these followed by a codeset or modifier;
// case matters, and longer names that merely start with C do not count.
TEST(LocaleInfo, COrPosixLocale) {
  for (std::string_view name : {"C", "POSIX", "", "C.UTF-8", "C.utf8", "POSIX@x"})
    EXPECT_TRUE(IsCOrPosixLocale(name)) << name;
  for (std::string_view name : {"en_US.UTF-8", "de_DE", "Ca", "CC", "c"})
    EXPECT_FALSE(IsCOrPosixLocale(name)) << name;
}

// A C or POSIX locale labels each text by its bytes: valid UTF-8 that is not
// ASCII as UTF-8, everything else as before.
TEST(EncodeHeaderValue, CLocaleLabelsValidUtf8AsUtf8) {
  // C-locale defaults: Q, charset ISO-8859-1 and utf8Text kUtf8WhenValid, as in the table above.
  const HeaderCoding c = ChooseHeaderDefaultsFor("C", "ANSI_X3.4-1968");
  // Rejected as UTF-8: overlong forms, surrogates, code points above the highest one, lead bytes
  // from F5 up, sequences cut short and lone continuation bytes; each of these keeps ISO-8859-1.
  // ASCII-only text, control bytes included, keeps ISO-8859-1 as well.
  struct {
    const char* name;
    std::string_view text, expected;
  } cases[] = {
      {"UTF-8 subject",
       "Gr\xC3\xBC\xC3\x9F"
       "e",
       "=?UTF-8?Q?Gr=C3=BC=C3=9Fe?="},
      {"four-byte character", "\xF0\x9F\x98\x80 ok", "=?UTF-8?Q?=F0=9F=98=80?= ok"},
      {"highest code point", "\xF4\x8F\xBF\xBF", "=?UTF-8?Q?=F4=8F=BF=BF?="},
      {"ASCII stays plain", "Hello there", "Hello there"},
      {"ASCII control keeps ISO-8859-1", "a\x01", "=?ISO-8859-1?Q?a=01?="},
      {"Latin-1 text",
       "Gr\xFC\xDF"
       "e",
       "=?ISO-8859-1?Q?Gr=FC=DFe?="},
      {"overlong slash", "\xC0\xAF", "=?ISO-8859-1?Q?=C0=AF?="},
      {"overlong three bytes", "\xE0\x80\xAF", "=?ISO-8859-1?Q?=E0=80=AF?="},
      {"overlong four bytes", "\xF0\x80\x80\xAF", "=?ISO-8859-1?Q?=F0=80=80=AF?="},
      {"surrogate", "\xED\xA0\x80", "=?ISO-8859-1?Q?=ED=A0=80?="},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "=?ISO-8859-1?Q?=F4=90=80=80?="},
      {"lead byte F5", "\xF5\x80\x80\x80", "=?ISO-8859-1?Q?=F5=80=80=80?="},
      {"truncated at the end", "ok \xE2\x82", "ok =?ISO-8859-1?Q?=E2=82?="},
      {"truncated inside", "\xE2\x82x", "=?ISO-8859-1?Q?=E2=82x?="},
      {"lone continuation byte", "\x80", "=?ISO-8859-1?Q?=80?="},
      // One invalid byte anywhere decides for the whole text.
      {"UTF-8 and Latin-1 mixed", "\xC3\xA9 \xE9", "=?ISO-8859-1?Q?=C3=A9_=E9?="},
  };
  for (const auto& t : cases) EXPECT_EQ(EncodeHeaderValue(t.text, "", c), t.expected) << t.name;

  // Only the C-locale label gives way; a charset chosen otherwise stays.
  HeaderCoding chosen = c;
  // A charset other than the C-locale one is kept even though utf8Text still allows UTF-8.
  chosen.headerCharSet = "ISO-8859-2";
  EXPECT_EQ(EncodeHeaderValue("\xC3\xA9", "", chosen), "=?ISO-8859-2?Q?=C3=A9?=");
  HeaderCoding latin1 = c;
  // kCharsetOnly turns the relabelling off, so valid UTF-8 goes out under ISO-8859-1.
  latin1.utf8Text = Utf8Text::kCharsetOnly;
  EXPECT_EQ(EncodeHeaderValue("\xC3\xA9", "", latin1), "=?ISO-8859-1?Q?=C3=A9?=");
  // HeaderCharsetFor exposes the same per-text choice: valid non-ASCII UTF-8 gives UTF-8, ASCII
  // gives the configured charset.
  EXPECT_EQ(HeaderCharsetFor("\xC3\xA9", c), "UTF-8");
  EXPECT_EQ(HeaderCharsetFor("abc", c), "ISO-8859-1");
}

TEST(EncodeMailbox, CLocaleLabelsEachNameByItself) {
  const HeaderCoding c = ChooseHeaderDefaultsFor("POSIX", "ANSI_X3.4-1968");
  EmailAddressList list;
  list.Add() = EmailAddressItem("J\xC3\xBCrgen", "j@example.org");
  list.Add() = EmailAddressItem("J\xFCrgen", "k@example.org");
  list.Add() = EmailAddressItem("Ann", "a@example.org");
  // Each name is labelled by its own bytes: the valid UTF-8 name as UTF-8, the other non-ASCII
  // name as ISO-8859-1, and the ASCII name is quoted.
  EXPECT_EQ(EncodeMailboxList(list, c),
            "=?UTF-8?Q?J=C3=BCrgen?= <j@example.org>, =?ISO-8859-1?Q?J=FCrgen?= "
            "<k@example.org>, \"Ann\" <a@example.org>");
  EXPECT_EQ(EncodeMailbox(list.Items(0), c), "=?UTF-8?Q?J=C3=BCrgen?= <j@example.org>");
}

// A text that merely looks like an encoded word goes out as one, so readers
// show the characters that were typed; "=?" that no reader decodes stays.
TEST(EncodeHeaderValue, EncodesWhatReadersWouldDecode) {
  // A look-alike is =?, a charset that may be empty, ?, B or Q in either case, ?, some text, and
  // ?=. Such a stretch is encoded whole with its = and ? escaped, whether it stands alone, is
  // glued to other characters or spans a blank. Any other letter, a missing closing, or a closing
  // before the prefix leaves the text plain.
  struct {
    const char* name;
    std::string_view text, expected;
  } cases[] = {
      {"whole look-alike",
       "=?UTF-8?B?PHNjcmlwdD4=?=", "=?ISO-8859-1?Q?=3D=3FUTF-8=3FB=3FPHNjcmlwdD4=3D=3F=3D?="},
      {"between plain words", "Re: =?utf-8?q?x?= now",
       "Re: =?ISO-8859-1?Q?=3D=3Futf-8=3Fq=3Fx=3F=3D?= now"},
      {"inside a word", "a=?x?Q?y?=b", "=?ISO-8859-1?Q?a=3D=3Fx=3FQ=3Fy=3F=3Db?="},
      {"across a blank", "=?x?Q?a b?= c", "=?ISO-8859-1?Q?=3D=3Fx=3FQ=3Fa_b=3F=3D?= c"},
      {"empty charset",
       "=?"
       "?B?eA==?=",
       "=?ISO-8859-1?Q?=3D=3F=3FB=3FeA=3D=3D=3F=3D?="},
      {"no B or Q", "plain =?x?= text", "plain =?x?= text"},
      {"other letter", "=?UTF-8?X?abc?=", "=?UTF-8?X?abc?="},
      {"no closing", "=?UTF-8?Q?abc and more", "=?UTF-8?Q?abc and more"},
      {"closing before the prefix", "?= then =?a?Q?b", "?= then =?a?Q?b"},
      {"question and equals", "What =? is ?= this", "What =? is ?= this"},
      {"no closing, encoded word after", "=?a?Q?b \xE9", "=?ISO-8859-1?Q?=3D=3Fa=3FQ=3Fb_=E9?="},
      {"no closing, encoded word before", "\xE9 =?a?Q?b", "=?ISO-8859-1?Q?=E9?= =?a?Q?b"},
  };
  // An unclosed prefix joins the encoded run when an encoded word follows it, and stays plain when
  // the encoded word comes before it.
  for (const auto& t : cases) EXPECT_EQ(Q(t.text), t.expected) << t.name;
  // With B the look-alike goes into base64 like any other run.
  EXPECT_EQ(B("x =?a?b?c?= y"), "x =?ISO-8859-1?B?PT9hP2I/Yz89?= y");
  // With letter 8 nothing is encoded, look-alikes included.
  EXPECT_EQ(EncodeHeaderValue("=?a?Q?b?=", "", '8', HeaderTransfer::bit8, kLatin1), "=?a?Q?b?=");

  // A look-alike is found anywhere in the text, including one with empty encoded text. An unclosed
  // one, one whose letter is not followed by ?, and the empty string do not count.
  EXPECT_TRUE(HoldsEncodedWordLookAlike("x=?a?b?c?=y"));
  EXPECT_TRUE(
      HoldsEncodedWordLookAlike("=?=?a?Q?"
                                "?="));  // an empty encoded text
  EXPECT_FALSE(HoldsEncodedWordLookAlike("=?a?Q?b"));
  EXPECT_FALSE(HoldsEncodedWordLookAlike("=?a?Q=?b?="));
  EXPECT_FALSE(HoldsEncodedWordLookAlike(""));
}

TEST(EncodeMailbox, LookAlikeNameIsEncodedNotQuoted) {
  // A name holding a look-alike is encoded rather than quoted, while a bare =? without the rest of
  // the form is quoted as usual.
  EXPECT_EQ(EncodeMailbox(EmailAddressItem("=?UTF-8?Q?Boss?=", "a@b.c"), 'Q', HeaderTransfer::bit8,
                          kLatin1),
            "=?ISO-8859-1?Q?=3D=3FUTF-8=3FQ=3FBoss=3F=3D?= <a@b.c>");
  EXPECT_EQ(EncodeMailbox(EmailAddressItem("Ann =?Q", "a@b.c"), 'Q', HeaderTransfer::bit8, kLatin1),
            "\"Ann =?Q\" <a@b.c>");
}

// Chinese needs the region: zh_CN maps to simplified, while bare zh, or zh with only a codeset,
// maps to kChineseOther. C maps to US English, and languages not listed map to kOther.
TEST(LocaleInfo, LanguageOfLocaleName) {
  EXPECT_EQ(LanguageOfLocale("C"), LocaleLanguage::kUsEnglish);
  EXPECT_EQ(LanguageOfLocale("ja"), LocaleLanguage::kJapanese);
  EXPECT_EQ(LanguageOfLocale("ko_KR"), LocaleLanguage::kKorean);
  EXPECT_EQ(LanguageOfLocale("zh_CN.UTF-8"), LocaleLanguage::kChineseSimplified);
  EXPECT_EQ(LanguageOfLocale("zh"), LocaleLanguage::kChineseOther);
  EXPECT_EQ(LanguageOfLocale("zh.UTF-8"), LocaleLanguage::kChineseOther);
  EXPECT_EQ(LanguageOfLocale("fr_FR@euro"), LocaleLanguage::kOther);
}

// --- an independent decoder: Python's email package --------------------------

using testing::Hex;
using testing::RunPython;

// Decodes each header, and also each encoded word on its own: every word must
// hold whole UTF-8 characters, as decoders that work word by word need.
constexpr std::string_view kDecodeHeaders = R"(import sys, re, email.header
from email.header import decode_header, make_header
for line in sys.stdin:
    raw = bytes.fromhex(line.strip()).decode('ascii')
    value = raw.split(':', 1)[1].replace('\r\n', '')
    words = re.findall(r'=\?[^?]+\?[BbQq]\?[^?]*\?=', value)
    try:
        for word in words:
            for part, charset in decode_header(word):
                part.decode(charset)
    except UnicodeDecodeError:
        print('split-character')
        continue
    print(str(make_header(decode_header(value))).encode('utf-8').hex())
)";

TEST(EncodeHeaderValue, Utf8SubjectsDecodeBackWithAnIndependentDecoder) {
  // Subjects include text long enough to need several encoded words, multi-byte characters that
  // must not be split between words, and the characters =, ? and _ that Q escapes.
  const std::vector<std::string> subjects = {
      "Gr\xC3\xBC\xC3\x9F"
      "e an alle",
      "\xC3\xA9t\xC3\xA9 \xC3\xA0 Paris",
      "Plain start then \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E and plain end",
      std::string("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 ") + std::string(40, 'x') +
          " \xD0\xBC\xD0\xB8\xD1\x80 = ? _ done",
      [] {
        std::string s;
        for (int i = 0; i < 60; ++i) s += "\xE2\x82\xAC";  // sixty euro signs in one word
        return s;
      }(),
      [] {
        std::string s;
        for (int i = 0; i < 25; ++i) s += "w\xC3\xB6rd ";
        return s + "end";
      }(),
  };
  // Headers are filled coding by coding, so entry i belongs to subject i modulo the number of
  // subjects, which the final check relies on.
  std::vector<std::string> headers;
  // UTF-8 labels chosen by the locale, and by the text itself in the C locale.
  const HeaderCoding codings[] = {{HeaderTransfer::bit8, 'B', "UTF-8"},
                                  {HeaderTransfer::bit8, 'Q', "UTF-8"},
                                  ChooseHeaderDefaultsFor("C", "ANSI_X3.4-1968")};
  for (const HeaderCoding& coding : codings) {
    for (const auto& subject : subjects) {
      HeaderList h;
      h.SetHeader("Subject", EncodeHeaderValue(subject, "", coding));
      std::string block;
      for (const auto& line : h) {
        // Each folded line must stay within 998 octets, and every octet must be ASCII once
        // encoded.
        ASSERT_LE(line.size(), 998u);
        for (unsigned char ch : line) ASSERT_LT(ch, 128) << line;
        // Lines are joined with CR LF to rebuild the folded header; the script strips the CR LF
        // again before decoding.
        block += (block.empty() ? "" : "\r\n") + line;
      }
      headers.push_back(block);
    }
  }
  // A word that splits a character makes the script print split-character, which never equals a
  // hex string.
  const auto decoded = RunPython(kDecodeHeaders, headers);
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    EXPECT_EQ(decoded[i], Hex(subjects[i % subjects.size()])) << headers[i];
  }
}

// What two readers show of each Subject header: the legacy decoder and the
// default policy's parser, as "legacy-hex default-hex". A header folded right
// after its colon makes the parser show the fold as a leading blank, which
// says nothing about the encoding and is cut off.
constexpr std::string_view kShowSubjects = R"(import sys, email, email.policy
from email.header import decode_header, make_header
for line in sys.stdin:
    raw = bytes.fromhex(line.strip())
    value = raw.decode('ascii').split(':', 1)[1].replace('\r\n', '').lstrip(' ')
    legacy = str(make_header(decode_header(value)))
    parsed = email.message_from_bytes(raw + b'\r\n\r\n', policy=email.policy.default)
    print(legacy.encode('utf-8').hex(), str(parsed['subject']).lstrip(' ').encode('utf-8').hex())
)";

TEST(EncodeHeaderValue, ReadersShowLookAlikesAsTyped) {
  // Every subject must come back exactly as typed, whether it looks like encoded words, is
  // unclosed, mixes in non-ASCII bytes or is long enough to fold.
  const std::vector<std::string> subjects = {
      "=?UTF-8?B?PHNjcmlwdD4=?=",
      "Re: =?UTF-8?Q?Hallo?= Welt",
      "a=?UTF-8?B?PHNjcmlwdD4=?=b",
      "=?UTF-8?Q?a b?= c",
      "=?utf-8?q?x?= =?utf-8?q?y?=",
      "=?utf-8?q?x?==?utf-8?q?y?=",
      "=?"
      "?Q?x?=",
      "=?UTF-8*en?Q?x?=",
      "=?UTF-8?Q?=?= and =?US-ASCII?Q?=41?=",
      "x =?a?b?c?= y",
      "=?UTF-8?Q?unclosed and \xC3\xA9t\xC3\xA9",
      "\xC3\xA9t\xC3\xA9 =?UTF-8?Q?unclosed",
      "=?ISO-8859-1?Q?caf=E9?= \xE2\x82\xAC 5",
      "plain =?x?= text",
      "What =? is ?= this",
      "2+2=?4 and 5?=6",
      "=?UTF-8?B?",
      [] {
        std::string s;
        for (int i = 0; i < 12; ++i) s += "=?UTF-8?Q?w" + std::to_string(i) + "?= ";
        return s + "end";
      }(),
      [] {
        std::string s = "=?UTF-8?B?";
        for (int i = 0; i < 40; ++i) s += "\xE2\x82\xAC";
        return s + "?=";
      }(),
  };
  // The C-locale defaults are tried alongside fixed UTF-8 labels with B and with Q.
  const HeaderCoding codings[] = {
      ChooseHeaderDefaultsFor("C", "ANSI_X3.4-1968"),
      {HeaderTransfer::bit8, 'B', "UTF-8"},
      {HeaderTransfer::bit8, 'Q', "UTF-8"},
  };
  std::vector<std::string> headers;
  for (const auto& coding : codings) {
    for (const auto& subject : subjects) {
      HeaderList h;
      h.SetHeader("Subject", EncodeHeaderValue(subject, "", coding));
      std::string block;
      for (const auto& line : h) block += (block.empty() ? "" : "\r\n") + line;
      headers.push_back(block);
    }
  }
  const auto shown = RunPython(kShowSubjects, headers);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const std::string& subject = subjects[i % subjects.size()];
    // Both fields must equal the subject's hex, so the legacy decoder and the parser agree with
    // each other and with the input.
    EXPECT_EQ(shown[i], Hex(subject) + " " + Hex(subject)) << headers[i];
  }
}

// The display name and address the default policy's parser reads from each
// From header, as "name-hex address-hex".
constexpr std::string_view kShowMailboxes = R"(import sys, email, email.policy
for line in sys.stdin:
    raw = bytes.fromhex(line.strip())
    parsed = email.message_from_bytes(raw + b'\r\n\r\n', policy=email.policy.default)
    address = parsed['from'].addresses[0]
    print(address.display_name.encode('utf-8').hex(), address.addr_spec.encode('utf-8').hex())
)";

TEST(EncodeMailbox, ReadersShowTheNameAsTyped) {
  // Names hold look-alikes, quotes, a comma that forces encoding, an unclosed prefix beside
  // non-ASCII text, and a parenthesised look-alike; the parser must read each one back unchanged,
  // together with the address.
  const std::vector<std::string> names = {
      "=?UTF-8?B?PHNjcmlwdD4=?=", "Boss =?utf-8?q?CEO?= Smith",       "\"=?UTF-8?Q?x?=\"",
      "M\xC3\xBCller, Hans",      "=?UTF-8?Q?unclosed J\xC3\xBCrgen", "Ann (=?x?Q?y?=) Lee",
  };
  const HeaderCoding codings[] = {
      ChooseHeaderDefaultsFor("C", "ANSI_X3.4-1968"),
      {HeaderTransfer::bit8, 'B', "UTF-8"},
  };
  std::vector<std::string> headers;
  for (const auto& coding : codings) {
    for (const auto& name : names) {
      HeaderList h;
      h.SetHeader("From", EncodeMailbox(EmailAddressItem(name, "a@example.org"), coding));
      std::string block;
      for (const auto& line : h) block += (block.empty() ? "" : "\r\n") + line;
      headers.push_back(block);
    }
  }
  const auto shown = RunPython(kShowMailboxes, headers);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i], Hex(names[i % names.size()]) + " " + Hex("a@example.org")) << headers[i];
  }
}

// Each input line is the Shift_JIS bytes and the converted bytes joined by a NUL. The Shift_JIS
// side is decoded as cp932 and put through NFKC, so half-width forms compare equal to their
// full-width counterparts before the two texts are compared.
constexpr std::string_view kDecodeJis = R"(import sys, unicodedata
for line in sys.stdin:
    pair = bytes.fromhex(line.strip()).split(b'\0')
    sjis = unicodedata.normalize('NFKC', pair[0].decode('cp932'))
    jis = pair[1].decode('iso2022_jp')
    print(('same' if sjis == jis else 'differs: %r %r' % (sjis, jis)).encode().hex())
)";

TEST(ConvertToIso2022Jp, AgreesWithAnIndependentCodec) {
  std::string katakana;
  // Every byte from 0xA1 to 0xDD in a row, one after another.
  for (int b = 0xA1; b <= 0xDD; ++b) katakana += static_cast<char>(b);
  const std::vector<std::string> texts = {
      "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x83\x65\x83\x4C\x83\x58\x83\x67 ABC",
      "\xB6\xDE\xCA\xDF\xCA\xDE\xB3\xDE mix \x88\x9F\xEA\xA4",
      katakana,
  };
  std::vector<std::string> pairs;
  // A NUL separates each input from its conversion so the script can split the pair.
  for (const auto& t : texts) pairs.push_back(t + std::string(1, '\0') + ConvertToIso2022Jp(t));
  // The script answers with the hex of "same" for each pair that matches.
  for (const auto& answer : RunPython(kDecodeJis, pairs)) EXPECT_EQ(answer, Hex("same"));
}

}  // namespace
}  // namespace quillo
