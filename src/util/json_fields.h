// Reads the top-level scalar fields of a small JSON object, such as the error
// a server puts into an OAuth challenge. Not a JSON library: nested values are
// skipped, not returned.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quillo {

// The string fields of the object that text holds (blanks around it allowed),
// by name, their escapes decoded to UTF-8; number, true, false and null
// fields as their literal text. Nested objects and arrays are skipped; of a
// name given twice the last value counts. Nothing when text is not one
// well-formed JSON object.
std::optional<std::map<std::string, std::string>> JsonTopLevelFields(std::string_view text);

}  // namespace quillo
