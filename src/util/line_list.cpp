#include "util/line_list.h"

#include <algorithm>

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

std::vector<std::string> LineList::ToVector() const {
  return std::vector<std::string>(begin(), end());
}

bool LineList::operator==(const LineList& other) const {
  return Count() == other.Count() && std::equal(begin(), end(), other.begin());
}

}  // namespace quillo
