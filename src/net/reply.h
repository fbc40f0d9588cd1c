// One numbered server reply: its code as text and number, and its lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillo {

// Whether code is a reply code: exactly three digits, the first 2 to 5, the
// second 0 to 5.
bool IsReplyCode(std::string_view code);
// Whether line (trimmed) is a reply line: a reply code, then a blank, a
// hyphen or the end of the line.
bool IsReplyLine(std::string_view line);

class Reply {
 public:
  Reply() = default;

  // 0 when there is no reply or the code is not a reply code. Setting a value
  // above 0 also sets TextCode to it in decimal.
  int NumericCode() const { return numericCode_; }
  void SetNumericCode(int code);
  // The code as received. Setting a non-empty text also sets NumericCode to
  // its value, or 0 when it is not a reply code.
  const std::string& TextCode() const { return textCode_; }
  void SetTextCode(std::string_view code);
  // One entry per reply line: the line from its fifth byte on.
  const std::vector<std::string>& Text() const { return text_; }
  void SetText(std::vector<std::string> lines) { text_ = std::move(lines); }

  void Clear();
  // Clears, then fills the reply from raw (trimmed) reply lines.
  void Parse(const std::vector<std::string>& lines);

 private:
  int numericCode_ = 0;
  std::vector<std::string> text_;
  std::string textCode_;
};

}  // namespace quillo
