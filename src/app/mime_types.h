// The content type of an attachment from its file name, as mail readers find
// it: the table of /etc/mime.types (Debian package media-types).
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace quillo {

// Where Debian keeps the table.
inline constexpr std::string_view kSystemMimeTypes = "/etc/mime.types";
// The type of a file whose extension the table does not know.
inline constexpr std::string_view kUnknownContentType = "application/octet-stream";

// Extensions and their media types. Lines are "type/subtype ext ext ...";
// "#" starts a comment; the first type listed for an extension wins.
class MimeTypes {
 public:
  // Reads the table at path; a missing or unreadable table knows nothing.
  static MimeTypes Load(const std::string& path = std::string(kSystemMimeTypes));
  // Reads a table from its text.
  static MimeTypes FromText(std::string_view text);

  // The type for the extension after the last "." of the file name (the part
  // after the last "/"), in any letter case; kUnknownContentType when there
  // is none (".profile" has none) or the table does not list it.
  std::string TypeOf(std::string_view fileName) const;

 private:
  std::unordered_map<std::string, std::string> byExtension_;
};

}  // namespace quillo
