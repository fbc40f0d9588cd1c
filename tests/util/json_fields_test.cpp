/*
 * Checks JsonTopLevelFields, which takes the text of one JSON object and returns its top-level
 * scalar members as strings keyed by name, or nullopt when the text is not exactly one valid
 * object. Nested objects and arrays are skipped, string escapes are decoded to UTF-8, and numbers,
 * true, false and null keep their source text. A second test checks that nesting depth is bounded.
 */
#include "util/json_fields.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace quillo {
namespace {

using Fields = std::map<std::string, std::string>;

// An absent fields value marks input that must be rejected outright, while a present empty map
// stands for a valid object with no scalar member.
struct JsonCase {
  const char* name;
  std::string text;
  std::optional<Fields> fields;
};

// A repeated name keeps the last value. Brackets inside nested strings do not end the skip. A
// surrogate pair joins into one four-byte UTF-8 character, while a lone surrogate fails. Anything
// but blanks after the closing brace fails, including NUL.
TEST(JsonTopLevelFields, ReadsScalarFieldsOfOneObject) {
  const JsonCase cases[] = {
      {"an OAuth error",
       R"({"status":"401","schemes":"bearer","scope":"https://mail.google.com/"})",
       Fields{{"status", "401"}, {"schemes", "bearer"}, {"scope", "https://mail.google.com/"}}},
      {"blanks everywhere", " \r\n{ \"a\" :\t\"b\" ,\n\"c\":\"d\" }\n ",
       Fields{{"a", "b"}, {"c", "d"}}},
      {"nested values are skipped",
       R"({"x":{"status":"inner","y":[1,{"z":"]"},"}"]},"status":"outer","list":[]})",
       Fields{{"status", "outer"}}},
      {"literals as their text", R"({"n":-1.5e3,"t":true,"f":false,"z":null})",
       Fields{{"n", "-1.5e3"}, {"t", "true"}, {"f", "false"}, {"z", "null"}}},
      {"escapes decoded", R"({"s":"a\"b\\c\/d\n\u00e9\u20ac\ud83d\ude00"})",
       Fields{{"s", "a\"b\\c/d\n\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"}}},
      {"a lone surrogate", R"({"s":"\ud800x"})", std::nullopt},
      {"invalid UTF-8", "{\"s\":\"\xC3(\"}", std::nullopt},
      {"the last of a repeated name", R"({"a":"1","a":"2"})", Fields{{"a", "2"}}},
      {"an empty object", "{}", Fields{}},
      {"not JSON", "hello", std::nullopt},
      {"an array", R"(["status","401"])", std::nullopt},
      {"a string", R"("status")", std::nullopt},
      {"unclosed", R"({"status":"401")", std::nullopt},
      {"unclosed string", R"({"status":"401})", std::nullopt},
      {"text after the object", R"({"a":"b"} x)", std::nullopt},
      {"a NUL byte after the object", std::string("{}\0\0x", 5), std::nullopt},
      {"a NUL byte in a string", std::string("{\"a\":\"b\0\"}", 10), std::nullopt},
      {"a trailing comma", R"({"a":"b",})", std::nullopt},
      {"a raw control byte in a string", "{\"a\":\"b\nc\"}", std::nullopt},
      {"an unknown escape", R"({"a":"\q"})", std::nullopt},
      {"a short unicode escape", R"({"a":"\u12"})", std::nullopt},
      {"a name that is not a string", R"({a:"b"})", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const JsonCase& c : cases) {
    EXPECT_EQ(JsonTopLevelFields(c.text), c.fields) << c.name;
  }
}

// 100000 nested brackets must be refused as too deep. 20 levels fit, and because that array is
// nested it adds no field, so the result is an empty map rather than nullopt.
TEST(JsonTopLevelFields, RefusesNestingBeyondItsDepthWithoutRecursingOn) {
  const std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_EQ(JsonTopLevelFields(deep), std::nullopt);
  const std::string shallow = "{\"a\":" + std::string(20, '[') + std::string(20, ']') + "}";
  EXPECT_EQ(JsonTopLevelFields(shallow), Fields{});
}

}  // namespace
}  // namespace quillo
