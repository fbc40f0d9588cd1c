/*
 * Gathers the SASL scheme names from the AUTH lines of an EHLO reply into one list without
 * duplicates, kept in first-seen order.
 */
#include "smtp/auth_schemes.h"

#include <algorithm>
#include <string_view>

#include "util/strings.h"

namespace quillo {

void CollectAuthSchemes(const std::vector<std::string>& replyText,
                        std::vector<std::string>& schemes) {
  constexpr std::size_t kKeywordLength = 4;  // "AUTH"
  for (const std::string& text : replyText) {
    std::string line = UpperAscii(text);
    if (line.size() <= kKeywordLength || !line.starts_with("AUTH") ||
        (line[kKeywordLength] != ' ' && line[kKeywordLength] != '=')) {
      continue;
    }
    // Example: auth=login plain becomes AUTH LOGIN PLAIN; rest then starts with a blank, so the
    // first name is empty and skipped, then LOGIN and PLAIN follow.
    std::replace(line.begin(), line.end(), '=', ' ');
    std::string_view rest = std::string_view(line).substr(kKeywordLength);
    while (!rest.empty()) {
      const std::size_t blank = std::min(rest.find(' '), rest.size());
      const std::string_view name = rest.substr(0, blank);
      // The min keeps the last word, which has no blank after it, from removing past the end.
      rest.remove_prefix(std::min(blank + 1, rest.size()));
      if (name.empty()) continue;
      const bool known = std::any_of(schemes.begin(), schemes.end(),
                                     [&](const std::string& s) { return EqualsNoCase(s, name); });
      if (!known) schemes.emplace_back(name);
    }
  }
}

}  // namespace quillo
