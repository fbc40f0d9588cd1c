// Reads the top-level scalar fields of a small JSON object, such as the error
// a server puts into an OAuth challenge, through nlohmann-json's parser:
// nested values are skipped, not returned.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quillo {

// The string fields of the object that text holds (blanks around it allowed),
// by name, their escapes decoded to UTF-8; number, true, false and null
// fields as their literal text (an integer as its decimal value). Nested
// objects and arrays are skipped, more than 32 levels refused; of a name
// given twice the last value counts. Nothing when text is not one
// well-formed JSON object (invalid UTF-8 and lone surrogates included).
std::optional<std::map<std::string, std::string>> JsonTopLevelFields(std::string_view text);

}  // namespace quillo
