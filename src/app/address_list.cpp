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
  bool angled = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == '<') {
      angled = true;
    } else if (c == '>') {
      angled = false;
    } else if ((c == ',' || c == ';') && !angled) {
      keep(text.substr(start, i - start));
      start = i + 1;
    }
  }
  keep(text.substr(start));
  return entries;
}

}  // namespace quillo
