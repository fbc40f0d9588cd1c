/*
 * Reads a locale name and a codeset name and returns what header coding needs from them: the
 * user's language, whether the C or POSIX locale is in force, whether the codeset is UTF-8 or
 * Shift_JIS, and which bytes begin a double-byte character. Codeset names are upper-cased and
 * stripped of '-' and '_' before any comparison, so spelling variants match. The Process* readers
 * query the current LC_CTYPE locale and pass the result to the same pure functions.
 */
#include "message/locale_info.h"

#include <langinfo.h>

#include <clocale>

#include "util/strings.h"

namespace quillo {
namespace {

// Codeset names compared without case, "-" or "_": "Shift_JIS" matches "SHIFT-JIS".
std::string NormalizedCodeset(std::string_view codeset) {
  std::string out;
  for (char c : UpperAscii(codeset)) {
    if (c != '-' && c != '_') out += c;
  }
  return out;
}

bool IsOneOf(std::string_view value, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (value == n) return true;
  }
  return false;
}

}  // namespace

// The language is the text before the first '_', '.' or '@', upper-cased, so "ja_JP.UTF-8" gives
// "JA"; only Chinese goes on to look at the territory.
LocaleLanguage LanguageOfLocale(std::string_view localeName) {
  std::size_t langEnd = localeName.find_first_of("_.@");
  std::string language = UpperAscii(localeName.substr(0, langEnd));
  if (language.empty() || language == "C" || language == "POSIX") {
    return LocaleLanguage::kUsEnglish;
  }
  if (language == "JA") return LocaleLanguage::kJapanese;
  if (language == "KO") return LocaleLanguage::kKorean;
  if (language != "ZH") return LocaleLanguage::kOther;

  std::string territory;
  // The territory is read only when a '_' ends the language: "zh_CN.GBK" gives "CN" and so
  // simplified Chinese, while "zh_TW" or a bare "zh" gives kChineseOther.
  if (langEnd != std::string_view::npos && localeName[langEnd] == '_') {
    std::string_view rest = localeName.substr(langEnd + 1);
    territory = UpperAscii(rest.substr(0, rest.find_first_of(".@")));
  }
  return territory == "CN" || territory == "SG" ? LocaleLanguage::kChineseSimplified
                                                : LocaleLanguage::kChineseOther;
}

// Unlike LanguageOfLocale, this cuts only at '.' or '@' and compares with case, so "C.UTF-8"
// matches but "c" and "en_US" do not.
bool IsCOrPosixLocale(std::string_view localeName) {
  const std::string_view language = localeName.substr(0, localeName.find_first_of(".@"));
  return language.empty() || language == "C" || language == "POSIX";
}

bool IsUtf8Codeset(std::string_view codeset) {
  return NormalizedCodeset(codeset) == "UTF8";
}

bool IsShiftJisCodeset(std::string_view codeset) {
  return IsOneOf(NormalizedCodeset(codeset),
                 {"SHIFTJIS", "SJIS", "CP932", "WINDOWS31J", "MSKANJI", "SHIFTJISX0213"});
}

void LeadByteSet::AddRange(unsigned char first, unsigned char last) {
  for (unsigned b = first; b <= last; ++b) bytes_.set(b);
}

LeadByteSet LeadBytesOf(std::string_view codeset) {
  LeadByteSet set;
  std::string name = NormalizedCodeset(codeset);
  // Shift_JIS names get two lead ranges, the listed EUC, GBK and Big5 family gets the single range
  // 0x81 to 0xFE, and any other name, UTF-8 included, gets an empty set.
  if (IsShiftJisCodeset(codeset)) {
    set.AddRange(0x81, 0x9F);
    set.AddRange(0xE0, 0xFC);
  } else if (IsOneOf(name, {"GBK", "GB2312", "GB18030", "EUCCN", "CP936", "BIG5", "BIG5HKSCS",
                            "CP950", "EUCKR", "CP949", "UHC", "EUCJP", "EUCTW"})) {
    set.AddRange(0x81, 0xFE);
  }
  return set;
}

std::string ProcessLocaleName() {
  // A null locale argument queries LC_CTYPE without changing it; a null result falls back to "C".
  const char* name = std::setlocale(LC_CTYPE, nullptr);
  return name != nullptr ? name : "C";
}

std::string ProcessCodeset() {
  // A null result gives "", which matches none of the codeset tests above.
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr ? codeset : "";
}

LeadByteSet ProcessLeadBytes() {
  return LeadBytesOf(ProcessCodeset());
}

}  // namespace quillo
