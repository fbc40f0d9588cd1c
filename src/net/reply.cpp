#include "net/reply.h"

#include "net/integer_text.h"
#include "util/strings.h"

namespace quillo {

void Reply::SetNumericCode(int code) {
  numericCode_ = code;
  if (code > 0) textCode_ = std::to_string(code);
}

void Reply::SetTextCode(std::string_view code) {
  textCode_ = code;
  if (!code.empty()) numericCode_ = ReadInteger(code).value_or(0);
}

void Reply::Clear() {
  numericCode_ = 0;
  text_.clear();
  textCode_.clear();
}

void Reply::Parse(const std::vector<std::string>& lines) {
  Clear();
  if (lines.empty()) return;
  // The code is the first four bytes, trimmed, without the hyphen of a
  // continued reply; the text of each line starts at its fifth byte.
  std::string_view code = Trim(std::string_view(lines.front()).substr(0, 4));
  if (code.size() == 4 && code[3] == '-') code.remove_suffix(1);
  SetTextCode(code);
  for (const std::string& line : lines) text_.push_back(line.size() > 4 ? line.substr(4) : "");
}

}  // namespace quillo
