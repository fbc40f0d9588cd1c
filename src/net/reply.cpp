#include "net/reply.h"

#include "util/strings.h"

namespace quillo {

bool IsReplyCode(std::string_view code) {
  return code.size() == 3 && code[0] >= '2' && code[0] <= '5' && code[1] >= '0' && code[1] <= '5' &&
         code[2] >= '0' && code[2] <= '9';
}

bool IsReplyLine(std::string_view line) {
  if (!IsReplyCode(line.substr(0, 3))) return false;
  return line.size() == 3 || line[3] == ' ' || line[3] == '-';
}

void Reply::SetNumericCode(int code) {
  numericCode_ = code;
  if (code > 0) textCode_ = std::to_string(code);
}

void Reply::SetTextCode(std::string_view code) {
  textCode_ = code;
  if (code.empty()) return;
  // Decimal only: "$FA" or "0xFA" is no code, whatever number it spells.
  numericCode_ =
      IsReplyCode(code) ? (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0') : 0;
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
