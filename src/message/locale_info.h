// What the process locale says about the user's language and the character set
// of the text the user types. Pure functions over a locale name and a codeset
// name, plus thin readers of the current C library locale.
#pragma once

#include <bitset>
#include <string>
#include <string_view>

namespace quillo {

// The languages that change how header text is labelled and converted.
enum class LocaleLanguage {
  kUsEnglish,
  kChineseSimplified,
  kChineseOther,
  kJapanese,
  kKorean,
  kOther
};

// The language of a locale name such as "ja_JP.UTF-8"; "C", "POSIX" and an
// empty name are US English.
LocaleLanguage LanguageOfLocale(std::string_view localeName);

// Whether a locale name is the C or POSIX locale, in which no locale was set:
// "C", "POSIX", "" or one of them with a codeset or modifier ("C.UTF-8").
bool IsCOrPosixLocale(std::string_view localeName);

// Whether a codeset name ("UTF-8", "utf8") stands for UTF-8.
bool IsUtf8Codeset(std::string_view codeset);
// Whether a codeset name stands for Shift_JIS or one of its Windows variants.
bool IsShiftJisCodeset(std::string_view codeset);

// The bytes that begin a double-byte character in a code page. Empty for
// single-byte code pages and for UTF-8, whose sequences never hold an ASCII byte.
class LeadByteSet {
 public:
  bool Contains(char c) const { return bytes_.test(static_cast<unsigned char>(c)); }
  bool Empty() const { return bytes_.none(); }
  void AddRange(unsigned char first, unsigned char last);

 private:
  std::bitset<256> bytes_;
};

// The lead bytes of a codeset by name.
LeadByteSet LeadBytesOf(std::string_view codeset);

// The current LC_CTYPE locale name of the process ("C" when unset).
std::string ProcessLocaleName();
// The character set of the current LC_CTYPE locale, as the C library names it.
std::string ProcessCodeset();
// The lead bytes of the current LC_CTYPE character set.
LeadByteSet ProcessLeadBytes();

}  // namespace quillo
