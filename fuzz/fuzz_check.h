// The one way a fuzz target reports a broken property: it names the property,
// shows the input and aborts, so libFuzzer saves the input as a crash.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace quillo::fuzz {

// Prints bytes as a C string literal, so a finding can be pasted into a test.
inline void PrintEscaped(std::string_view label, std::string_view bytes) {
  std::fprintf(stderr, "%.*s: \"", static_cast<int>(label.size()), label.data());
  for (unsigned char c : bytes) {
    if (c == '\\' || c == '"')
      std::fprintf(stderr, "\\%c", c);
    else if (c >= 32 && c < 127)
      std::fputc(c, stderr);
    else
      std::fprintf(stderr, "\\x%02X\"\"", c);
  }
  std::fprintf(stderr, "\"\n");
}

// Aborts with the property's name, and the bytes it concerns, when it does not hold.
inline void Check(bool holds, const char* property, std::string_view shown = {}) {
  if (holds) return;
  std::fprintf(stderr, "property failed: %s\n", property);
  if (!shown.empty()) PrintEscaped("concerning", shown);
  std::abort();
}

}  // namespace quillo::fuzz
