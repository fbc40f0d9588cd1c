// Checks of UTF-8 text over plain bytes.
#pragma once

#include <cstddef>
#include <string_view>

namespace quillo {

// Whether every byte is below 128.
bool IsAscii(std::string_view bytes);

// Whether bytes are well-formed UTF-8: no overlong form, no surrogate
// (U+D800..U+DFFF), nothing above U+10FFFF, no sequence cut short.
bool IsValidUtf8(std::string_view bytes);

// The length of the well-formed UTF-8 character at the start of bytes; 0 when
// bytes is empty or does not start with one.
std::size_t ValidUtf8CharLength(std::string_view bytes);

// Checks UTF-8 that arrives in pieces cut anywhere, one state for all of them.
class Utf8Validator {
 public:
  void Feed(std::string_view bytes);
  // Well-formed so far, and no character waiting for its last bytes.
  bool Complete() const { return valid_ && needed_ == 0; }
  bool Valid() const { return valid_; }

 private:
  int needed_ = 0;  // continuation bytes still to come
  unsigned char low_ = 0x80;
  unsigned char high_ = 0xBF;  // the range of the next continuation byte
  bool valid_ = true;
};

}  // namespace quillo
