/*
 * LineList keeps every line as an offset and a length into one owned string. Add appends the bytes
 * and a span, and AdoptText takes a whole text and records spans over it without copying lines.
 * Iterators read the lines back through operator[]. Spans point into storage_, so AdoptBuffer
 * drops them all before callers add their own with AddSpan.
 */
#include "util/line_list.h"

#include <algorithm>
#include <cstring>

namespace quillo {

LineList::LineList(std::initializer_list<std::string_view> lines) {
  for (std::string_view line : lines) Add(line);
}

void LineList::Add(std::string_view line) {
  spans_.push_back({storage_.size(), line.size()});
  storage_.append(line);
}

void LineList::Clear() {
  storage_.clear();
  spans_.clear();
}

void LineList::Assign(const std::vector<std::string>& lines) {
  Clear();
  for (const std::string& line : lines) Add(line);
}

void LineList::AdoptBuffer(std::string storage) {
  storage_ = std::move(storage);
  spans_.clear();
}

std::size_t FindLineEnd(std::string_view text) {
  // Two memchr scans, the second only up to the first LF, keep a long line
  // at memory speed.
  const auto* lf = static_cast<const char*>(std::memchr(text.data(), '\n', text.size()));
  const std::size_t limit = lf ? static_cast<std::size_t>(lf - text.data()) : text.size();
  // Scanning for CR only before the first LF gives the first end of either kind: for "ab\r\ncd"
  // the limit is 3 and the CR is found at 2.
  const auto* cr = static_cast<const char*>(std::memchr(text.data(), '\r', limit));
  return cr ? static_cast<std::size_t>(cr - text.data()) : limit;
}

void LineList::AdoptText(std::string text) {
  AdoptBuffer(std::move(text));
  const std::string_view all = storage_;
  std::size_t start = 0;
  while (start < all.size()) {
    const std::size_t end = start + FindLineEnd(all.substr(start));
    AddSpan(start, end - start);
    // A text ending in a line end stops here or fails the loop test next, so no empty last line is
    // added.
    if (end == all.size()) break;
    start = end + 1;
    // A CR followed by LF counts as one end, so the LF is skipped: for "a\r\nb" the end is 1 and
    // start moves from 2 to 3.
    if (all[end] == '\r' && start < all.size() && all[start] == '\n') ++start;
  }
}

std::vector<std::string> LineList::ToVector() const {
  return std::vector<std::string>(begin(), end());
}

bool LineList::operator==(const LineList& other) const {
  return Count() == other.Count() && std::equal(begin(), end(), other.begin());
}

}  // namespace quillo
