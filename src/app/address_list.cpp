/*
 * Splits a typed recipient list in one left-to-right pass. Flags for quoting, escapes, comment
 * depth and brackets decide whether a comma, semicolon or colon counts. Entries are views into the
 * caller's text, so that text must outlive them.
 */
#include "app/address_list.h"

#include "util/strings.h"

namespace quillo {

std::vector<std::string_view> SplitAddressList(std::string_view text) {
  std::vector<std::string_view> entries;
  auto keep = [&](std::string_view entry) {
    entry = StripBlanks(entry);
    if (!entry.empty()) entries.push_back(entry);
  };
  bool quoted = false;
  bool escaped = false;
  int commentDepth = 0;
  bool angled = false;
  bool bracketed = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (escaped) {
      escaped = false;
    } else if (quoted || commentDepth > 0) {
      if (c == '\\') {
        escaped = true;
      } else if (quoted) {
        quoted = c != '"';
      } else if (c == '(') {
        ++commentDepth;
      } else if (c == ')') {
        --commentDepth;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == '(') {
      // Comments may nest; inside one, the branch above counts further parentheses.
      commentDepth = 1;
    } else if (c == '<') {
      angled = true;
    } else if (c == '>') {
      angled = false;
    } else if (c == '[') {
      bracketed = true;
    } else if (c == ']') {
      bracketed = false;
    } else if (angled || bracketed) {
      // Separators and colons inside angle or square brackets are skipped; they belong to the
      // address.
      continue;
    } else if (c == ',' || c == ';') {
      keep(text.substr(start, i - start));
      start = i + 1;
    } else if (c == ':') {
      // A group's name: the phrase before the colon, never part of an address.
      const std::string_view name = text.substr(start, i - start);
      // A prefix holding "@", "<" or ">" is kept, so "a@x:y" stays one entry.
      if (!StripBlanks(name).empty() && name.find_first_of("@<>") == std::string_view::npos) {
        start = i + 1;
      }
    }
  }
  // The last entry has no separator after it; a trailing comma leaves an empty tail, which keep
  // drops.
  keep(text.substr(start));
  return entries;
}

}  // namespace quillo
