// Recipient lists as users type them: "a@example.org, Bob <b@example.org>;
// \"Smith, Ann\" <ann@example.org>".
#pragma once

#include <string_view>
#include <vector>

namespace quillo {

// The entries of a list, cut at commas and semicolons that stand outside
// double quotes (where a backslash keeps the next byte) and outside angle
// brackets; each entry trimmed of blanks and TABs, empty entries dropped.
// The entries point into text.
std::vector<std::string_view> SplitAddressList(std::string_view text);

}  // namespace quillo
