/*
 * Implements the byte-string helpers: trimming that returns views into the caller's string,
 * ASCII-only case mapping and comparison, and a formatter that fills %s and %d from a list of
 * texts. Only UpperAscii, LowerAscii and FormatText build new strings; the trimming results point
 * into their argument and must not outlive it.
 */
#include "util/strings.h"

#include <algorithm>

namespace quillo {

std::string_view TrimLeft(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && IsControlOrBlank(s[i])) ++i;
  // An all-blank input yields an empty view.
  return s.substr(i);
}

std::string_view TrimRight(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && IsControlOrBlank(s[n - 1])) --n;
  return s.substr(0, n);
}

std::string_view Trim(std::string_view s) {
  // "\r\n  ab \t" becomes "ab".
  return TrimRight(TrimLeft(s));
}

std::string_view StripBlanks(std::string_view s) {
  // Unlike Trim, CR, LF and other control bytes are kept: " a\r " gives "a\r".
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::size_t b = 0;
  while (b < s.size() && blank(s[b])) ++b;
  std::size_t e = s.size();
  while (e > b && blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

static char UpperChar(char c) {
  // Subtracts the distance from 'a' to 'A' (32); bytes outside a to z, including those above 127,
  // stay as they are.
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

std::string UpperAscii(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), UpperChar);
  return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  // Sizes are compared first, so std::equal never reads past the end of b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return UpperChar(x) == UpperChar(y);
         });
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

// Each %s or %d takes the next argument as text, with no check that a %d argument is a number;
// "%%" gives one '%', and any other '%' is copied as it stands. Extra arguments are ignored.
// Example: "%d%% of %s" with {"5", "x"} gives "5% of x".
std::string FormatText(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(pattern.size() + 32);
  auto next = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '%' && i + 1 < pattern.size()) {
      char k = pattern[i + 1];
      if (k == '%') {
        out += '%';
        ++i;
        continue;
      }
      if (k == 's' || k == 'd') {
        if (next != args.end()) out.append(*next++);
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace quillo
