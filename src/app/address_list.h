// Recipient lists as users type them: "a@example.org, Bob <b@example.org>;
// \"Smith, Ann\" <ann@example.org>", with RFC 5322 groups ("Team: a@x, b@x;")
// and comments ("b@x (Bob)").
#pragma once

#include <string_view>
#include <vector>

namespace quillo {

// The entries of a list, cut at commas and semicolons that stand outside
// double quotes (where a backslash keeps the next byte), comments in
// parentheses, angle brackets and square brackets; each entry trimmed of
// blanks and TABs, empty entries dropped. A colon outside them ends a group's
// name, which is no address and is dropped with it when it holds no "@",
// "<" or ">"; the group's members are entries of their own. The entries
// point into text.
std::vector<std::string_view> SplitAddressList(std::string_view text);

}  // namespace quillo
