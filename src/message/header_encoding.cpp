#include "message/header_encoding.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "coders/base64_encoder.h"
#include "coders/encoder_3to4.h"
#include "message/locale_info.h"
#include "util/strings.h"
#include "util/utf8.h"

namespace quillo {
namespace {

constexpr std::size_t kMaxEncodedWord = 75;
// The longest word that still fits a line of 998 octets after the blank that
// folding starts its line with; a longer one can only be split as encoded
// words.
constexpr std::size_t kMaxPlainWord = 997;

bool IsWordSpace(char c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

bool IsNonPrintable(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 32 || b >= 127;
}

bool InForceSet(char c, std::string_view specials) {
  return IsNonPrintable(c) || specials.find(c) != std::string_view::npos;
}

// The length of the UTF-8 character that starts text; a byte that does not
// start a well-formed sequence counts as a character of its own.
std::size_t Utf8CharLength(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t want = lead >= 0xF0 && lead <= 0xF7   ? 4
                           : lead >= 0xE0 && lead <= 0xEF ? 3
                           : lead >= 0xC0 && lead <= 0xDF ? 2
                                                          : 1;
  std::size_t n = 1;
  while (n < want && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) ++n;
  return n;
}

// Builds encoded words for the runs of one header value.
class EncodedWordWriter {
 public:
  EncodedWordWriter(std::string& out, char letter, std::string_view charset,
                    std::string_view specials)
      : out_(out),
        begin_("=?" + std::string(charset) + "?" + std::string(1, letter) + "?"),
        qWords_(letter == 'Q' || letter == 'q'),
        wholeCharacters_(IsUtf8Codeset(charset)),
        specials_(specials) {}

  // EmitEncodedRun: one run as encoded words separated by CR LF TAB.
  void EmitEncodedRun(std::string_view run) {
    out_ += begin_;
    used_ = begin_.size() + 2;
    if (wholeCharacters_) {
      EmitWholeCharacters(run);
    } else if (qWords_) {
      for (char c : run) Put(QUnit(c));
    } else {
      for (std::size_t i = 0; i < run.size(); i += 3) {
        std::string group;
        Base64EncodeAppend(group, run.substr(i, 3));
        Put(group);
      }
    }
    out_ += "?=";
  }

 private:
  std::string QUnit(char c) const {
    if (c == ' ') return "_";
    if (!InForceSet(c, specials_) && c != '=' && c != '?' && c != '_') return std::string(1, c);
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto b = static_cast<unsigned char>(c);
    return {'=', kHex[b >> 4], kHex[b & 15]};
  }

  void Put(std::string_view unit) {
    if (used_ + unit.size() > kMaxEncodedWord) NextWord();
    out_ += unit;
    used_ += unit.size();
  }

  void NextWord() {
    out_ += "?=\r\n\t";
    out_ += begin_;
    used_ = begin_.size() + 2;
  }

  // A UTF-8 character split over two encoded words cannot be decoded word by
  // word (RFC 2047 wants whole characters per word), so words end only
  // between characters.
  void EmitWholeCharacters(std::string_view run) {
    std::string pending;  // B: the bytes of the word being filled
    for (std::size_t i = 0; i < run.size();) {
      const std::string_view ch = run.substr(i, Utf8CharLength(run.substr(i)));
      i += ch.size();
      if (qWords_) {
        std::string units;
        for (char c : ch) units += QUnit(c);
        Put(units);
        continue;
      }
      if (used_ + Encoded3to4Length(pending.size() + ch.size()) > kMaxEncodedWord) {
        Base64EncodeAppend(out_, pending);
        pending.clear();
        NextWord();
      }
      pending += ch;
    }
    if (!qWords_) Base64EncodeAppend(out_, pending);
  }

  std::string& out_;
  const std::string begin_;
  const bool qWords_;
  const bool wholeCharacters_;
  std::string_view specials_;
  std::size_t used_ = 0;
};

// One word of a header value: its white space in front at [lead, start), its
// characters at [start, end).
struct Word {
  std::size_t lead;
  std::size_t start;
  std::size_t end;
  bool encode;
};

std::vector<Word> SplitWords(std::string_view s, std::string_view specials) {
  std::vector<Word> words;
  std::size_t i = 0;
  while (i < s.size()) {
    Word word{i, i, i, false};
    while (i < s.size() && IsWordSpace(s[i])) ++i;
    word.start = i;
    while (i < s.size() && !IsWordSpace(s[i])) {
      word.encode = word.encode || InForceSet(s[i], specials);
      ++i;
    }
    word.end = i;
    words.push_back(word);
  }
  return words;
}

// The beginnings of encoded words that a reader would take from the text:
// "=?" charset "?" B or Q "?", each with the "?=" after it that ends it
// (npos when none follows). Readers look for them anywhere, inside words and
// across blanks, and take a charset of any characters but "?".
struct LookAlike {
  std::size_t begin;
  std::size_t prefixEnd;
  std::size_t end;  // one past the closing "?=", or npos
};

std::vector<LookAlike> FindLookAlikes(std::string_view s) {
  constexpr auto npos = std::string_view::npos;
  std::vector<LookAlike> found;
  // The next "?=" is searched again only once a prefix ends behind it, so the
  // search stays linear.
  std::size_t close = 0;
  bool closeKnown = false;
  for (std::size_t i = s.find("=?"); i != npos; i = s.find("=?", i + 1)) {
    const std::size_t mark = s.find('?', i + 2);
    if (mark == npos) break;
    if (mark + 2 >= s.size() || std::string_view("BbQq").find(s[mark + 1]) == npos ||
        s[mark + 2] != '?')
      continue;
    const std::size_t prefixEnd = mark + 3;
    if (!closeKnown || (close != npos && close < prefixEnd)) {
      close = s.find("?=", prefixEnd);
      closeKnown = true;
    }
    found.push_back({i, prefixEnd, close == npos ? npos : close + 2});
  }
  return found;
}

// Marks for encoding the words that overlap what a reader would decode,
// whole look-alikes first; a beginning without its "?=" is marked only when
// an encoded word follows it, whose "?=" would end it.
void MarkLookAlikes(std::string_view s, std::vector<Word>& words) {
  const std::vector<LookAlike> lookAlikes = FindLookAlikes(s);
  if (lookAlikes.empty()) return;
  auto mark = [&words](std::size_t from, std::size_t to) {
    auto it = std::lower_bound(words.begin(), words.end(), from,
                               [](const Word& w, std::size_t at) { return w.end <= at; });
    for (; it != words.end() && it->start < to; ++it) it->encode = true;
  };
  // Both ends only grow from one look-alike to the next; what is marked
  // already is not walked again.
  std::size_t markedTo = 0;
  for (const LookAlike& l : lookAlikes) {
    if (l.end == std::string_view::npos) continue;
    mark(std::max(l.begin, markedTo), l.end);
    markedTo = std::max(markedTo, l.end);
  }
  std::size_t lastEncodedStart = 0;
  bool anyEncoded = false;
  for (const Word& w : words) {
    if (w.encode) {
      lastEncodedStart = w.start;
      anyEncoded = true;
    }
  }
  for (const LookAlike& l : lookAlikes) {
    if (l.end == std::string_view::npos && anyEncoded && lastEncodedStart >= l.prefixEnd)
      mark(l.begin, l.prefixEnd);
  }
}

// JIS X 0208 codes of the half-width katakana 0xA1 to 0xDF.
constexpr uint16_t kKatakana[] = {
    0x2123, 0x2156, 0x2157, 0x2122, 0x2126, 0x2572, 0x2521, 0x2523,  //
    0x2525, 0x2527, 0x2529, 0x2563, 0x2565, 0x2567, 0x2543, 0x213C,  //
    0x2522, 0x2524, 0x2526, 0x2528, 0x252A, 0x252B, 0x252D, 0x252F,  //
    0x2531, 0x2533, 0x2535, 0x2537, 0x2539, 0x253B, 0x253D, 0x253F,  //
    0x2541, 0x2544, 0x2546, 0x2548, 0x254A, 0x254B, 0x254C, 0x254D,  //
    0x254E, 0x254F, 0x2552, 0x2555, 0x2558, 0x255B, 0x255E, 0x255F,  //
    0x2560, 0x2561, 0x2562, 0x2564, 0x2566, 0x2568, 0x2569, 0x256A,  //
    0x256B, 0x256C, 0x256D, 0x256F, 0x2573, 0x212B, 0x212C,
};
constexpr unsigned char kVoicedMark = 0xDE;
constexpr unsigned char kSemiVoicedMark = 0xDF;

// The full-width code of the half-width katakana at text[i], with a following
// (semi-)voiced mark folded in; consumed is how many bytes it took.
uint16_t KatakanaCode(std::string_view text, std::size_t i, std::size_t& consumed) {
  const auto b = static_cast<unsigned char>(text[i]);
  uint16_t code = kKatakana[b - 0xA1];
  consumed = 1;
  if (i + 1 >= text.size()) return code;
  const auto mark = static_cast<unsigned char>(text[i + 1]);
  const bool hasVoiced = b == 0xB3 || (b >= 0xB6 && b <= 0xC4) || (b >= 0xCA && b <= 0xCE);
  if (mark == kVoicedMark && hasVoiced) {
    consumed = 2;
    return b == 0xB3 ? 0x2574 : code + 1;
  }
  if (mark == kSemiVoicedMark && b >= 0xCA && b <= 0xCE) {
    consumed = 2;
    return code + 2;
  }
  return code;
}

class JisWriter {
 public:
  // kanji: whether the text written so far stands in a kanji stretch.
  JisWriter(std::string& out, bool& kanji) : out_(out), kanji_(kanji) {}
  void Ascii(char c) {
    if (kanji_) out_ += "\x1b(B";
    kanji_ = false;
    out_ += c;
  }
  void Kanji(unsigned high, unsigned low) {
    if (!kanji_) out_ += "\x1b$B";
    kanji_ = true;
    out_ += static_cast<char>(high);
    out_ += static_cast<char>(low);
  }

 private:
  std::string& out_;
  bool& kanji_;
};

// Whether what the Shift_JIS byte b becomes depends on the byte after it.
bool NeedsNextByte(unsigned char b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xA1 && b <= 0xFC);
}

// Converts Shift_JIS units from the front of text and returns the bytes
// used. Unless lineEnds, a last byte that needs the next one is left.
std::size_t ConvertUnits(std::string_view text, bool lineEnds, bool& kanji, std::string& out) {
  JisWriter jis(out, kanji);
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (!lineEnds && i + 1 == text.size() && NeedsNextByte(b)) return i;
    if (b < 0x80) {
      jis.Ascii(text[i]);
      i += 1;
    } else if (b == 0x80 || b == 0xA0 || b >= 0xFD) {
      i += 1;
    } else if (b >= 0xF0) {
      i += 2;
    } else if (b >= 0xA1 && b <= 0xDF) {
      std::size_t consumed = 1;
      const uint16_t code = KatakanaCode(text, i, consumed);
      jis.Kanji(code >> 8, code & 0xFF);
      i += consumed;
    } else if (i + 1 >= text.size()) {
      i += 1;  // a first byte with nothing behind it
    } else {
      const auto t = static_cast<unsigned char>(text[i + 1]);
      if ((t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFC)) {
        unsigned high = b <= 0x9F ? 0x21 + 2 * (b - 0x81) : 0x5F + 2 * (b - 0xE0);
        unsigned low = t <= 0x7E ? t - 0x1F : t - 0x20;
        if (t >= 0x9F) {
          high += 1;
          low = t - 0x7E;
        }
        jis.Kanji(high, low);
      }
      i += 2;
    }
  }
  return std::min(i, text.size());
}

}  // namespace

HeaderCoding ChooseHeaderDefaultsFor(std::string_view localeName, std::string_view codeset) {
  HeaderCoding coding;
  switch (LanguageOfLocale(localeName)) {
    case LocaleLanguage::kChineseSimplified:
      coding.headerCharSet = "GB2312";
      break;
    case LocaleLanguage::kChineseOther:
      coding.headerCharSet = "Big5";
      break;
    case LocaleLanguage::kJapanese:
      coding.headerCharSet = "ISO-2022-JP";
      coding.transferHeader = HeaderTransfer::iso2022jp;
      if (!codeset.empty() && !IsShiftJisCodeset(codeset)) {
        // Only Shift_JIS text can be converted; other Japanese text is labelled as it is.
        coding.headerCharSet = codeset;
        coding.transferHeader = HeaderTransfer::bit8;
      }
      break;
    case LocaleLanguage::kKorean:
      coding.headerCharSet = "EUC-KR";
      break;
    default:
      coding.headerCharSet = "ISO-8859-1";
      coding.headerEncoding = 'Q';
      break;
  }
  if (IsUtf8Codeset(codeset)) {
    // What the user types is UTF-8 whatever the language; any other label corrupts it.
    coding.headerCharSet = "UTF-8";
    coding.transferHeader = HeaderTransfer::bit8;
  } else if (IsCOrPosixLocale(localeName)) {
    // No locale says what is typed; UTF-8 is by far the likeliest, and valid
    // UTF-8 is seldom meant as anything else.
    coding.utf8Text = Utf8Text::kUtf8WhenValid;
  }
  return coding;
}

HeaderCoding ChooseHeaderDefaults() {
  return ChooseHeaderDefaultsFor(ProcessLocaleName(), ProcessCodeset());
}

std::string_view HeaderCharsetFor(std::string_view text, const HeaderCoding& coding) {
  if (coding.utf8Text == Utf8Text::kUtf8WhenValid &&
      coding.transferHeader != HeaderTransfer::iso2022jp &&
      EqualsNoCase(coding.headerCharSet, "ISO-8859-1") && !IsAscii(text) && IsValidUtf8(text))
    return "UTF-8";
  return coding.headerCharSet;
}

bool HoldsEncodedWordLookAlike(std::string_view text) {
  for (const LookAlike& l : FindLookAlikes(text)) {
    if (l.end != std::string_view::npos) return true;
  }
  return false;
}

std::string EncodeHeaderValue(std::string_view text, std::string_view specials, char letter,
                              HeaderTransfer transfer, std::string_view charset) {
  std::string converted;
  if (transfer == HeaderTransfer::iso2022jp) converted = ConvertToIso2022Jp(text);
  const std::string_view s = transfer == HeaderTransfer::iso2022jp ? converted : text;
  if (letter == '8') return std::string(s);

  std::vector<Word> words = SplitWords(s, specials);
  MarkLookAlikes(s, words);
  for (Word& w : words) w.encode = w.encode || w.end - w.start > kMaxPlainWord;
  std::string result;
  EncodedWordWriter writer(result, letter, charset, specials);
  constexpr auto kNoRun = std::string_view::npos;
  std::size_t runStart = kNoRun;
  for (const Word& w : words) {
    if (w.encode) {
      if (runStart == kNoRun) {
        result += s.substr(w.lead, w.start - w.lead);
        runStart = w.start;
      }
    } else {
      if (runStart != kNoRun) {
        writer.EmitEncodedRun(s.substr(runStart, w.lead - runStart));
        runStart = kNoRun;
      }
      result += s.substr(w.lead, w.end - w.lead);
    }
  }
  if (runStart != kNoRun) writer.EmitEncodedRun(s.substr(runStart));
  return result;
}

std::string EncodeHeaderValue(std::string_view text, std::string_view specials,
                              const HeaderCoding& coding) {
  return EncodeHeaderValue(text, specials, coding.headerEncoding, coding.transferHeader,
                           HeaderCharsetFor(text, coding));
}

std::string EncodeMailbox(const EmailAddressItem& item, char letter, HeaderTransfer transfer,
                          std::string_view charset) {
  const std::string& name = item.Name();
  if (name.empty()) return item.Address();
  std::string nameText;
  if (std::none_of(name.begin(), name.end(), IsNonPrintable) && !HoldsEncodedWordLookAlike(name)) {
    nameText = QuotedString(name);
  }
  // A quoted word too long for a line is written as encoded words instead,
  // where encoded words may be written.
  const std::vector<Word> words = SplitWords(nameText, "");
  const bool tooLong = letter != '8' && std::any_of(words.begin(), words.end(), [](const Word& w) {
                         return w.end - w.start > kMaxPlainWord;
                       });
  if (nameText.empty() || tooLong) {
    nameText = EncodeHeaderValue(name, kAddressSpecials, letter, transfer, charset);
  }
  return nameText + " <" + item.Address() + ">";
}

std::string EncodeMailbox(const EmailAddressItem& item, const HeaderCoding& coding) {
  return EncodeMailbox(item, coding.headerEncoding, coding.transferHeader,
                       HeaderCharsetFor(item.Name(), coding));
}

std::string EncodeMailboxList(const EmailAddressList& list, char letter, HeaderTransfer transfer,
                              std::string_view charset) {
  std::string out;
  for (std::size_t i = 0; i < list.Count(); ++i) {
    if (i > 0) out += ", ";
    out += EncodeMailbox(list.Items(i), letter, transfer, charset);
  }
  return out;
}

std::string EncodeMailboxList(const EmailAddressList& list, const HeaderCoding& coding) {
  std::string out;
  for (std::size_t i = 0; i < list.Count(); ++i) {
    if (i > 0) out += ", ";
    out += EncodeMailbox(list.Items(i), coding);
  }
  return out;
}

void Iso2022JpLineConverter::Feed(std::string_view piece, std::string& out) {
  if (piece.empty()) return;
  if (pending_ >= 0) {
    const char pair[2] = {static_cast<char>(pending_), piece.front()};
    pending_ = -1;
    // The waiting byte is used, and with it perhaps the piece's first.
    piece.remove_prefix(ConvertUnits(std::string_view(pair, 2), false, kanji_, out) - 1);
  }
  const std::size_t used = ConvertUnits(piece, false, kanji_, out);
  if (used < piece.size()) pending_ = static_cast<unsigned char>(piece[used]);
}

void Iso2022JpLineConverter::EndLine(std::string& out) {
  if (pending_ >= 0) {
    const char last = static_cast<char>(pending_);
    ConvertUnits(std::string_view(&last, 1), true, kanji_, out);
  }
  pending_ = -1;
  if (kanji_) out += "\x1b(B";
  kanji_ = false;
}

std::string ConvertToIso2022Jp(std::string_view text) {
  std::string out;
  Iso2022JpLineConverter converter;
  converter.Feed(text, out);
  converter.EndLine(out);
  return out;
}

std::vector<std::string> FileNameParameter(std::string_view attribute, std::string_view name) {
  // Beyond this a quoted name would make a line longer than a mail line may be.
  constexpr std::size_t kMaxQuotedName = 900;
  // A quote or backslash would need a quoted-pair, which some readers keep
  // as it is: such names go in the extended form, which every byte survives.
  const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f &&
           c != '"' && c != '\\';
  });
  if (plain && name.size() <= kMaxQuotedName) {
    return {std::string(attribute) + "=\"" + std::string(name) + "\""};
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  // attr-char: what may stand in an extended value without a percent sign.
  constexpr std::string_view kPlain = "!#$&+-.^_`|~";
  std::string encoded = IsValidUtf8(name) ? "UTF-8''" : "ISO-8859-1''";
  std::vector<std::size_t> cuts;  // where a section may end: never inside "%XX"
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        (byte < 0x80 && kPlain.find(c) != std::string_view::npos)) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 15];
    }
    cuts.push_back(encoded.size());
  }
  if (encoded.size() <= kMaxParameterSection) return {std::string(attribute) + "*=" + encoded};
  std::vector<std::string> sections;
  std::size_t start = 0;
  std::size_t last = 0;
  for (std::size_t cut : cuts) {
    if (cut - start > kMaxParameterSection && last > start) {
      sections.push_back(std::string(attribute) + "*" + std::to_string(sections.size()) +
                         "*=" + encoded.substr(start, last - start));
      start = last;
    }
    last = cut;
  }
  sections.push_back(std::string(attribute) + "*" + std::to_string(sections.size()) +
                     "*=" + encoded.substr(start));
  return sections;
}

}  // namespace quillo
