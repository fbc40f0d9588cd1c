// Test helpers for quoted-printable output: a decoder and a structural check.
#pragma once

#include <string>
#include <string_view>

namespace quillo::testing {

// Checks that text decodes to input and escapes exactly the bytes that need
// it: "=", bytes outside 33 to 126 other than CR and LF, and a TAB or space
// that stands before CR or LF. Returns an empty text when it holds, or what is
// wrong. Soft breaks ("=" CRLF, "=" at the very end) are skipped.
inline std::string QuotedPrintableContentError(std::string_view input, std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  auto needsEscape = [&](std::size_t j) {
    auto b = static_cast<unsigned char>(input[j]);
    if (b == '\r' || b == '\n') return false;
    if (b == ' ' || b == '\t')
      return j + 1 < input.size() && (input[j + 1] == '\r' || input[j + 1] == '\n');
    return b < 33 || b > 126 || b == '=';
  };
  std::size_t j = 0;  // position in input
  for (std::size_t i = 0; i < text.size(); ++i, ++j) {
    bool escaped = false;
    char byte = text[i];
    if (byte == '=') {
      if (i + 1 == text.size()) break;
      if (text.substr(i + 1, 2) == "\r\n") {
        i += 2;
        --j;
        continue;
      }
      if (i + 2 >= text.size() || hex(text[i + 1]) < 0 || hex(text[i + 2]) < 0)
        return "bad escape at " + std::to_string(i);
      byte = static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      escaped = true;
      i += 2;
    }
    if (j >= input.size()) return "output longer than input at " + std::to_string(i);
    if (byte != input[j]) return "byte " + std::to_string(j) + " decodes wrong";
    if (escaped != needsEscape(j))
      return "byte " + std::to_string(j) + (escaped ? " escaped needlessly" : " not escaped");
  }
  return j == input.size() ? std::string() : "output ends after input byte " + std::to_string(j);
}

// Checks the shape of encoder output; returns an empty text when it holds, or
// what is wrong. Only printable ASCII, SP, TAB, CR and LF appear; "=" starts an
// escape of two upper-case hex digits or a soft break ("=" CRLF, or "=" at the
// very end); no SP or TAB stands before CR or LF; a soft break follows exactly
// when the text since the last one (CR and LF included) exceeds 71 characters
// after a byte other than CR or LF; no physical line exceeds 75 characters.
inline std::string QuotedPrintableShapeError(std::string_view text) {
  auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
  auto at = [](std::string what, std::size_t i) { return what + " at " + std::to_string(i); };
  std::size_t segment = 0;   // characters since the last soft break
  std::size_t physical = 0;  // characters since the last CR or LF
  bool breakDue = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    bool soft = c == '=' && (i + 1 == text.size() || text.substr(i + 1, 2) == "\r\n");
    if (breakDue != soft) return at(breakDue ? "missing soft break" : "early soft break", i);
    if (soft) {
      if (physical + 1 > 75) return at("line longer than 75", i);
      segment = physical = 0;
      breakDue = false;
      i += 2;
      continue;
    }
    if (c == '\r' || c == '\n') {
      if (i > 0 && (text[i - 1] == ' ' || text[i - 1] == '\t'))
        return at("blank before line break", i);
      physical = 0;
      ++segment;
      continue;
    }
    std::size_t width = 1;
    if (c == '=') {
      if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))
        return at("bad escape", i);
      width = 3;
      i += 2;
    } else if (c != '\t' && (c < 32 || c > 126)) {
      return at("byte " + std::to_string(c), i);
    }
    segment += width;
    physical += width;
    breakDue = segment > 71;
  }
  return breakDue ? at("missing final soft break", text.size()) : std::string();
}

}  // namespace quillo::testing
