// Small text helpers over byte strings. Every function treats a string as
// bytes; letter case means the ASCII letters only.
#pragma once

#include <string>
#include <string_view>

namespace quillo {

// True for the bytes that trimming removes: codes 0 to 32.
constexpr bool IsControlOrBlank(char c) {
  return static_cast<unsigned char>(c) <= 32;
}

// Removes bytes with codes 0 to 32 from both ends.
std::string_view Trim(std::string_view s);
// Removes bytes with codes 0 to 32 from the start only.
std::string_view TrimLeft(std::string_view s);
// Removes bytes with codes 0 to 32 from the end only.
std::string_view TrimRight(std::string_view s);
// Removes blanks and TABs, and only those, from both ends.
std::string_view StripBlanks(std::string_view s);

// Upper-cases the letters a to z.
std::string UpperAscii(std::string_view s);
// Compares ignoring the case of the letters a to z.
bool EqualsNoCase(std::string_view a, std::string_view b);
// Whether s begins with prefix, ignoring the case of a to z.
bool StartsWithNoCase(std::string_view s, std::string_view prefix);

// Fills a printf-style pattern whose only conversions are %s, %d and %%.
// Arguments are taken in order; a missing argument yields an empty text.
std::string FormatText(std::string_view pattern, std::initializer_list<std::string_view> args);

// text with A to Z made a to z; other bytes as they are.
std::string LowerAscii(std::string_view text);

}  // namespace quillo
