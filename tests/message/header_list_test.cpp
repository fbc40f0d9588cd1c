/*
 * Exercises HeaderList: how SetHeader finds, replaces, deletes and appends a header, how names and
 * values are read from stored lines, how long values are folded, and how line breaks inside values
 * are neutralized. The last tests cover WrapHeaderText and the lead-byte sets it is given. Lines
 * holds the expected stored lines, one string per physical header line, continuation lines
 * included.
 */
#include "message/header_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/strings.h"

namespace quillo {
namespace {

using Lines = std::vector<std::string>;

// Joins n copies of unit with separator between them and none before the first; an n of zero gives
// an empty string.
std::string Repeat(std::string_view unit, int n, std::string_view separator = "") {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += separator;
    out += unit;
  }
  return out;
}

TEST(HeaderList, SetHeaderReplacesInPlaceAppendsAndDeletes) {
  HeaderList h;
  h.SetHeader("X-Library", "1");
  EXPECT_EQ(h.Lines(), Lines{"X-Library: 1"});
  // Names match regardless of case, and the replacing line takes the spelling passed to SetHeader.
  h.SetHeader("x-library", "2");
  EXPECT_EQ(h.Lines(), Lines{"x-library: 2"});

  HeaderList list(Lines{"A: 1", " cont", "B: 2", "\tcont2", "C: 3"});
  // GetHeader joins a header and its continuation lines with one blank, whether the continuation
  // began with a blank or a TAB.
  EXPECT_EQ(list.GetHeader("a"), "1 cont");
  EXPECT_EQ(list.GetHeader("B"), "2 cont2");
  // Replacing a folded header drops its continuation and keeps the header's position in the list.
  list.SetHeader("b", "new");
  EXPECT_EQ(list.Lines(), (Lines{"A: 1", " cont", "b: new", "C: 3"}));
  // An empty value deletes the header together with its continuation; deleting an absent name
  // changes nothing, and a new name is appended at the end.
  list.SetHeader("A", "");
  EXPECT_EQ(list.Lines(), (Lines{"b: new", "C: 3"}));
  list.SetHeader("Z", "");
  EXPECT_EQ(list.Lines(), (Lines{"b: new", "C: 3"}));
  list.SetHeader("D", "4");
  EXPECT_EQ(list.Lines(), (Lines{"b: new", "C: 3", "D: 4"}));
}

TEST(HeaderList, NamesEndAtTheFirstColonUntrimmed) {
  HeaderList h(Lines{"Subject : x", "no colon here", "Received: 1", "Received: 2", ""});
  // The name runs up to the first colon, blank included, and is upper-cased, so "Subject : x" does
  // not match Subject. A line without a colon, or an empty line, has an empty name.
  EXPECT_EQ(h.NameAtLine(0), "SUBJECT ");
  EXPECT_EQ(h.GetHeader("Subject"), "");
  EXPECT_EQ(h.NameAtLine(1), "");
  EXPECT_EQ(h.NameAtLine(4), "");
  EXPECT_EQ(h.GetHeader("Received"), "1");
  // With two Received headers, only the first one is replaced.
  h.SetHeader("Received", "new");
  EXPECT_EQ(h[2], "Received: new");
  EXPECT_EQ(h[3], "Received: 2");
  h.SetNamesCaseSensitive(true);
  // In case-sensitive mode NameAtLine returns the name as stored.
  EXPECT_EQ(h.NameAtLine(2), "Received");
  EXPECT_EQ(h.FindHeader("RECEIVED"), 2);
}

TEST(HeaderList, ValueAtLineOutsideTheListIsEmpty) {
  HeaderList h(Lines{"A:  padded value \t", "", "B:"});
  // Indexes outside the list give an empty value; an existing value is trimmed of blanks and TABs
  // at both ends.
  EXPECT_EQ(h.ValueAtLine(-1), "");
  EXPECT_EQ(h.ValueAtLine(3), "");
  EXPECT_EQ(h.ValueAtLine(0), "padded value");
  EXPECT_EQ(h.ValueAtLine(1), "");
  EXPECT_EQ(h.ValueAtLine(2), "");
  // With unfolding off, a continuation line that follows is not added to the value.
  h.SetUnfoldContinuations(false);
  h.Insert(1, " more");
  EXPECT_EQ(h.ValueAtLine(0), "padded value");
}

TEST(HeaderList, AssignCopiesLinesButKeepsSettings) {
  HeaderList source(Lines{"A: 1"});
  source.SetFoldWidth(20);
  HeaderList target;
  // Assign takes the lines only, so the target keeps its own fold width, the default 78; AddLines
  // then appends the source lines after the existing ones.
  target.Assign(source);
  EXPECT_EQ(target.Lines(), Lines{"A: 1"});
  EXPECT_EQ(target.FoldWidth(), 78);
  target.AddLines(source);
  EXPECT_EQ(target.Count(), 2u);
}

struct FoldCase {
  const char* what;
  std::string name, value;
  Lines lines;
};

TEST(HeaderList, FoldsLongValues) {
  // "Comments: " plus nine words is 72 columns, and a tenth word would make 79, so the fold comes
  // there. The continuation line, a blank plus eleven words, is 77 columns.
  const std::string words20 = Repeat("wwwwww", 20, " ");
  std::string keywords;
  for (int i = 1; i <= 29; ++i)
    keywords += (i > 1 ? "," : "") + std::string(i < 10 ? "k0" : "k") + std::to_string(i);
  // "Subject: " is 9 columns: 67 a's plus " b" end at column 78 and stay on one line. 68 a's push
  // " b" to column 79 and it folds, and 69 a's fill 78 columns, so the fold falls at the next
  // blank.
  const std::string a68(68, 'a');
  const std::string a69(69, 'a');
  const std::string a75(75, 'a');
  // "X-Long: " is 8 octets, so 990 a's fit 998 exactly, while 991 a's force the break at the blank
  // after the colon. A quoted stretch is never cut, even past 78 columns.
  const FoldCase cases[] = {
      {"twenty words",
       "Comments",
       words20,
       {"Comments: " + Repeat("wwwwww", 9, " "), " " + Repeat("wwwwww", 11, " ")}},
      // The blank behind the colon is cut at only when the line would be
      // longer than 998 octets.
      {"one long word", "X-Long", std::string(100, 'a'), {"X-Long: " + std::string(100, 'a')}},
      {"a word that just fits 998 octets",
       "X-Long",
       std::string(990, 'a'),
       {"X-Long: " + std::string(990, 'a')}},
      {"a word one octet longer",
       "X-Long",
       std::string(991, 'a'),
       {"X-Long:", " " + std::string(991, 'a')}},
      // A comma is no place to fold: the blank a fold needs is not there.
      {"commas", "Keywords", keywords, {"Keywords: " + keywords}},
      {"78 columns", "Subject", a68.substr(1) + " b", {"Subject: " + a68.substr(1) + " b"}},
      {"79 columns", "Subject", a68 + " b", {"Subject: " + a68, " b"}},
      {"a blank in the first 78 columns", "Subject", a69 + " bc", {"Subject: " + a69, " bc"}},
      {"TAB and blanks stay as they are",
       "Subject",
       a68 + "\t  x" + "\t" + a75,
       {"Subject: " + a68, "\t  x", "\t" + a75}},
      {"own fold with blank",
       "Subject",
       "first part\r\n second part",
       {"Subject: first part", " second part"}},
      {"own fold with TAB",
       "Subject",
       "first part\r\n\tsecond part",
       {"Subject: first part", "\tsecond part"}},
      {"own TAB fold after a long first line",
       "Subject",
       a75 + "\r\n\t" + std::string(10, 'c'),
       {"Subject: " + a75, "\t" + std::string(10, 'c')}},
      {"quoted stretch",
       "Subject",
       "before \"" + words20 + "\" after",
       {"Subject: before", " \"" + words20 + "\"", " after"}},
  };
  // Each case follows an existing First line, which must stay first and unchanged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HeaderList h;
    h.Add("First: line");
    h.SetHeader(c.name, c.value);
    Lines expected{"First: line"};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(h.Lines(), expected);
  }
  // The length of the first folded line in the twenty-word case.
  EXPECT_EQ(("Comments: " + Repeat("wwwwww", 9, " ")).size(), 72u);
}

TEST(HeaderList, ReplacingAFoldedHeaderRemovesItsOldContinuations) {
  HeaderList h;
  // Thirty words fold into three lines of 9, 11 and 10 words, so together with Next the list holds
  // four.
  h.SetHeader("Comments", Repeat("wwwwww", 30, " "));
  h.Add("Next: 1");
  ASSERT_EQ(h.Count(), 4u);
  // A shorter value, and later an empty one, must remove every old continuation line.
  h.SetHeader("Comments", "short");
  EXPECT_EQ(h.Lines(), (Lines{"Comments: short", "Next: 1"}));
  h.SetHeader("Comments", Repeat("wwwwww", 30, " "));
  h.SetHeader("comments", "");
  EXPECT_EQ(h.Lines(), Lines{"Next: 1"});
}

TEST(HeaderList, WithoutFoldingTheLineIsStoredWhole) {
  HeaderList h;
  // With folding off, the value stays on one line however long it is.
  h.SetFoldLongLines(false);
  const std::string value = Repeat("wwwwww", 30, " ");
  h.SetHeader("Comments", value);
  EXPECT_EQ(h.Lines(), Lines{"Comments: " + value});
}

// Values from outside must never start a header line of their own.
TEST(HeaderList, LineBreaksInValuesCannotInjectHeaders) {
  // Only CR LF followed by a blank or TAB stays a line break; every other CR or LF, and a CR LF
  // pair without one, becomes a single blank.
  struct {
    std::string name, value, unfolded;
  } cases[] = {
      {"Subject", "hi\r\nBcc: x@evil", "hi Bcc: x@evil"},
      {"Subject", "hi\nBcc: x@evil", "hi Bcc: x@evil"},
      {"Subject", "hi\rBcc: x@evil", "hi Bcc: x@evil"},
      {"Subject", "hi\n Bcc: x@evil", "hi  Bcc: x@evil"},
      {"Subject", "hi\r \nBcc: x@evil", "hi   Bcc: x@evil"},
      {"Subject", "hi\r\n\r\nBcc: x@evil", "hi  Bcc: x@evil"},
      {"Subject", "hi\r\n", "hi"},
      {"Subject", "\r\n\r\n", ""},
      {"To", "\"Ann\r\nBcc: x@evil\" <a@b.c>", "\"Ann Bcc: x@evil\" <a@b.c>"},
      {"To", "Ann\nBcc: x@evil <a@b.c>\n", "Ann Bcc: x@evil <a@b.c>"},
      {"Organization", Repeat("word\n", 40), Repeat("word", 40, " ")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    HeaderList h;
    h.SetHeader(c.name, c.value);
    h.SetHeader("X-After", "1");
    ASSERT_GE(h.Count(), 2u);
    EXPECT_EQ(h.NameAtLine(0), UpperAscii(c.name));
    for (std::size_t i = 0; i < h.Count(); ++i) {
      EXPECT_EQ(h[i].find_first_of("\r\n"), std::string::npos) << i;
      // Every line between the first and X-After must be a continuation that starts with a blank
      // or a TAB.
      if (i > 0 && i + 1 < h.Count()) {
        EXPECT_TRUE(h[i][0] == ' ' || h[i][0] == '\t') << h[i];
      }
    }
    EXPECT_EQ(h.FindHeader("Bcc"), -1);
    EXPECT_EQ(h.FindHeader("X-After"), static_cast<int>(h.Count()) - 1);
    // The unfolded value shows each neutralized break as a blank, with trailing breaks gone.
    EXPECT_EQ(h.GetHeader(c.name), c.unfolded);
  }
}

TEST(HeaderList, BreaksThatStartContinuationLinesAreKept) {
  HeaderList h;
  // A CR LF followed by a TAB is kept as the caller's own fold instead of being turned into a
  // blank.
  h.SetHeader("Subject", "=?UTF-8?B?w6k=?=\r\n\t=?UTF-8?B?w6k=?=");
  h.SetHeader("Content-Type", "text/plain;\r\n\tcharset=\"ISO-8859-1\"");
  EXPECT_EQ(h.Lines(), (Lines{"Subject: =?UTF-8?B?w6k=?=", "\t=?UTF-8?B?w6k=?=",
                              "Content-Type: text/plain;", "\tcharset=\"ISO-8859-1\""}));
  // Run on its own, each CR LF before a blank or TAB stays, and every other CR or LF becomes a
  // blank; the LF CR before " g" gives two blanks plus the existing one.
  EXPECT_EQ(NeutralizeLineBreaks("a\r\n b\r\n\tc\rd\ne\r\nf\n\r g"), "a\r\n b\r\n\tc d e f   g");
}

TEST(WrapHeaderText, CutsAfterTheLastBreakCharacterBeyondTheWidth) {
  // An empty lead-byte set, so every byte is judged on its own.
  const LeadByteSet none;
  struct {
    std::string_view line;
    int width;
    std::string_view wrapped;
  } cases[] = {
      {"", 10, ""},
      {"abcdefghijklmnop", 5, "abcdefghijklmnop"},
      {"aaa bbb ccc ddd", 8, "aaa bbb \r\n ccc ddd"},
      {"aaa,bbb,ccc", 5, "aaa,\r\n bbb,\r\n ccc"},
      // A break character at the start of the current output line is no cut point.
      {" aaaaaaaa bb", 5, " aaaaaaaa \r\n bb"},
      // Break characters behind the cut are skipped by the scan but kept in the text.
      {"aaaa   bbbb", 5, "aaaa \r\n   bbbb"},
      {"a \"b c d e f\" g h", 4, "a \r\n \"b c d e f\" \r\n g h"},
      // An existing CR LF blank restarts the column count and adds nothing.
      {"aaaa\r\n bbbb cccc", 12, "aaaa\r\n bbbb cccc"},
      // Only one character behind the cut: no break text.
      {"aaaaa b", 4, "aaaaa b"},
  };
  for (const auto& c : cases) {
    // The break text CR LF blank is inserted at each cut; TAB, blank and comma are the characters
    // a cut may follow.
    EXPECT_EQ(WrapHeaderText(c.line, "\r\n ", "\t ,", c.width, none), c.wrapped) << c.line;
  }
}

TEST(WrapHeaderText, LeadBytesKeepTheirTrailByte) {
  LeadByteSet sjis = LeadBytesOf("Shift_JIS");
  // 0x81 0x40 is one double-byte blank; its trail byte is no break character.
  const std::string line = "aa\x81 bb\x81 cc ddd";
  // With the Shift_JIS set, the byte after each 0x81 is taken as its trail byte and not as a
  // blank, so the only cut comes after "cc ".
  EXPECT_EQ(WrapHeaderText(line, "\r\n ", " ", 4, sjis), "aa\x81 bb\x81 cc \r\n ddd");
  // Without lead bytes, the same blanks are ordinary cut points.
  EXPECT_EQ(WrapHeaderText(line, "\r\n ", " ", 4, LeadByteSet()),
            "aa\x81 \r\n bb\x81 \r\n cc \r\n ddd");
  // UTF-8 and ISO-8859-1 have no lead bytes, while EUC-KR includes 0xB0 among its lead bytes.
  EXPECT_TRUE(LeadBytesOf("UTF-8").Empty());
  EXPECT_TRUE(LeadBytesOf("ISO-8859-1").Empty());
  EXPECT_TRUE(LeadBytesOf("EUC-KR").Contains('\xB0'));
}

}  // namespace
}  // namespace quillo
