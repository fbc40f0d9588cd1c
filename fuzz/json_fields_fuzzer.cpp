// The JSON field reader on arbitrary text. Properties: blanks around the text
// change nothing; the fields read, written out again as a JSON object of
// strings, read back the same; an object read is still read as the value of
// a field of another (and then yields none of its own fields there), and
// neither an array holding it, nor any shorter start of it, nor it with a
// byte after it is an object.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "util/json_fields.h"
#include "util/strings.h"

namespace quillo::fuzz {
namespace {

using Fields = std::map<std::string, std::string>;

// A JSON string literal holding bytes: quote, backslash and controls escaped,
// everything else as it is.
std::string Quoted(std::string_view bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string Written(const Fields& fields) {
  std::string out = "{";
  for (const auto& [name, value] : fields) {
    if (out.size() > 1) out += ",";
    out += Quoted(name) + ":" + Quoted(value);
  }
  return out + "}";
}

}  // namespace
}  // namespace quillo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace quillo;
  using namespace quillo::fuzz;
  FuzzedDataProvider data(bytes, size);
  const std::size_t cut = data.ConsumeIntegral<std::size_t>();
  const std::string text = data.ConsumeRemainingBytesAsString();

  const std::optional<Fields> fields = JsonTopLevelFields(text);
  Check(JsonTopLevelFields(" \t\r\n" + text + "\n ") == fields, "blanks around change nothing",
        text);
  if (!fields) return 0;

  const std::string again = Written(*fields);
  Check(JsonTopLevelFields(again) == fields, "the fields written out read back the same", again);
  // Each level of nesting takes two bytes: a short object nested once more
  // stays within the reader's depth.
  if (text.size() < 60) {
    Check(JsonTopLevelFields("{\"nested\":" + text + ",\"k\":\"v\"}") == Fields{{"k", "v"}},
          "an object is read as a field's value, its fields skipped", text);
  }
  Check(!JsonTopLevelFields("[" + text + "]"), "an array is no object", text);
  Check(!JsonTopLevelFields(text + "x"), "nothing may follow the object", text);
  const std::string_view object = Trim(text);
  const std::string shorter(object.substr(0, cut % object.size()));
  Check(!JsonTopLevelFields(shorter), "a shorter start of an object is none", shorter);
  return 0;
}
