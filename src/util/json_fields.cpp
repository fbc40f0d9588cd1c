#include "util/json_fields.h"

#include <cstdint>

namespace quillo {
namespace {

// Values deeper than this are refused rather than followed, so a hostile
// text cannot make the reader recurse without bound.
constexpr int kMaxDepth = 32;

constexpr uint32_t kReplacementCharacter = 0xFFFD;

void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool AtEnd() {
    SkipBlanks();
    return pos_ == text_.size();
  }

  // The object at the current position, its scalar fields into fields.
  bool ReadObject(std::map<std::string, std::string>* fields, int depth) {
    if (depth > kMaxDepth || !Take('{')) return false;
    if (Take('}')) return true;
    do {
      std::string name;
      if (!ReadString(name) || !Take(':')) return false;
      std::string value;
      bool scalar = false;
      if (!ReadValue(value, scalar, depth)) return false;
      if (fields != nullptr && scalar) (*fields)[std::move(name)] = std::move(value);
    } while (Take(','));
    return Take('}');
  }

 private:
  void SkipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\r' || text_[pos_] == '\n')) {
      ++pos_;
    }
  }

  // Takes c after any blanks when it comes next.
  bool Take(char c) {
    SkipBlanks();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  bool ReadValue(std::string& value, bool& scalar, int depth) {
    SkipBlanks();
    if (pos_ == text_.size()) return false;
    const char c = text_[pos_];
    if (c == '{') return ReadObject(nullptr, depth + 1);
    if (c == '[') return ReadArray(depth + 1);
    scalar = true;
    if (c == '"') return ReadString(value);
    return ReadLiteral(value);
  }

  bool ReadArray(int depth) {
    if (depth > kMaxDepth || !Take('[')) return false;
    if (Take(']')) return true;
    do {
      std::string ignored;
      bool scalar = false;
      if (!ReadValue(ignored, scalar, depth)) return false;
    } while (Take(','));
    return Take(']');
  }

  // A number, true, false or null, taken as it stands: only its characters
  // are checked, not its grammar.
  bool ReadLiteral(std::string& value) {
    const std::size_t start = pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      const bool part = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '+' ||
                        c == '.' || c == 'E';
      if (!part) break;
      ++pos_;
    }
    value.assign(text_.substr(start, pos_ - start));
    return pos_ > start;
  }

  bool ReadHex4(uint32_t& code) {
    if (text_.size() - pos_ < 4) return false;
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      code <<= 4;
      if (c >= '0' && c <= '9') {
        code |= static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        code |= static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        code |= static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  // A \u escape after its "\u": one code point, or a surrogate pair joined.
  // A lone surrogate becomes U+FFFD rather than failing the whole text.
  bool ReadUnicodeEscape(std::string& out) {
    uint32_t code = 0;
    if (!ReadHex4(code)) return false;
    if (code >= 0xD800 && code <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
      const std::size_t mark = pos_;
      pos_ += 2;
      uint32_t low = 0;
      if (!ReadHex4(low)) return false;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00));
        return true;
      }
      pos_ = mark;  // not a pair: the second escape stands on its own
    }
    AppendUtf8(out, code >= 0xD800 && code <= 0xDFFF ? kReplacementCharacter : code);
    return true;
  }

  bool ReadString(std::string& out) {
    if (!Take('"')) return false;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (pos_ == text_.size()) return false;
      const char e = text_[pos_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out.push_back(e);
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u':
          if (!ReadUnicodeEscape(out)) return false;
          break;
        default:
          return false;
      }
    }
    return false;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<std::map<std::string, std::string>> JsonTopLevelFields(std::string_view text) {
  std::map<std::string, std::string> fields;
  Reader reader(text);
  if (!reader.ReadObject(&fields, 0) || !reader.AtEnd()) return std::nullopt;
  return fields;
}

}  // namespace quillo
