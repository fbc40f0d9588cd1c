// The authentication schemes a server offers in its EHLO reply.
#pragma once

#include <string>
#include <vector>

namespace quillo {

// Adds to schemes, in order, the scheme names of every reply text line that
// begins with "AUTH " or "AUTH=" (any letter case): the rest of the line is
// upper-cased (a to z only) and split at blanks and "=" signs. Names already
// in schemes (compared ignoring case) and empty names are skipped.
void CollectAuthSchemes(const std::vector<std::string>& replyText,
                        std::vector<std::string>& schemes);

}  // namespace quillo
