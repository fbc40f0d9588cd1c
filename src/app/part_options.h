// The values of --attach and --inline: a file and how its part is announced.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillo {

// --attach FILE[;name=NAME][;type=TYPE]: ";;" stands for one ";" in FILE
// and NAME; a single ";" begins a parameter, whose name may have blanks
// around it and any letter case.
struct AttachmentSpec {
  std::string path;
  // The file name the reader sees; none: the name of the file.
  std::optional<std::string> name;
  // The media type "type/subtype"; none: from /etc/mime.types.
  std::optional<std::string> type;

  bool operator==(const AttachmentSpec&) const = default;
};

// --inline FILE[=CID]: split at the last "="; an empty CID (FILE ending in
// "=") or none is the file name.
struct InlineSpec {
  std::string path;
  std::string contentId;

  bool operator==(const InlineSpec&) const = default;
};

// Throws UsageError for an empty FILE, an unknown or repeated parameter, an
// empty NAME or one holding "/" or a control character, and a TYPE that is
// not "type/subtype" of token characters.
AttachmentSpec ParseAttachOption(std::string_view value);

// Throws UsageError for an empty FILE and a CID that is empty or holds a
// character a cid: reference cannot carry (IsContentIdCharacter), or "%".
InlineSpec ParseInlineOption(std::string_view value);

}  // namespace quillo
