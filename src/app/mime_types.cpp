/*
 * Builds a map from file extensions to media types out of mime.types text and looks file names up
 * in it. FromText cuts each line at "#" and takes its first word as the type, skipping the line
 * unless that word holds "/". Each word after it is an extension, lowered to ASCII lower case.
 * TypeOf lowers the extension of the name's last path part the same way before the lookup.
 */
#include "app/mime_types.h"

#include <fstream>
#include <sstream>

#include "util/strings.h"

namespace quillo {
namespace {

bool IsSpace(char c) {
  // "\r" counts as a blank, so a CRLF line's last extension does not keep it.
  return c == ' ' || c == '\t' || c == '\r';
}

// The next word of line from pos on, moving pos past it; "" at the end.
std::string_view NextWord(std::string_view line, std::size_t& pos) {
  while (pos < line.size() && IsSpace(line[pos])) ++pos;
  const std::size_t start = pos;
  while (pos < line.size() && !IsSpace(line[pos])) ++pos;
  return line.substr(start, pos - start);
}

}  // namespace

MimeTypes MimeTypes::Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A table that cannot be opened gives an empty map, so every TypeOf answers kUnknownContentType.
  if (!in) return MimeTypes();
  std::ostringstream text;
  text << in.rdbuf();
  return FromText(text.str());
}

MimeTypes MimeTypes::FromText(std::string_view text) {
  MimeTypes table;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without "\n" is still read, and the loop ends once nothing remains.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    line = line.substr(0, line.find('#'));
    std::size_t pos = 0;
    const std::string_view type = NextWord(line, pos);
    // Lines whose first word has no "/" (blank lines, comment-only lines) give no entries.
    if (type.find('/') == std::string_view::npos) continue;
    for (std::string_view ext = NextWord(line, pos); !ext.empty(); ext = NextWord(line, pos)) {
      // emplace leaves an existing key alone, so the first type listed for an extension wins.
      table.byExtension_.emplace(LowerAscii(ext), std::string(type));
    }
  }
  return table;
}

std::string MimeTypes::TypeOf(std::string_view fileName) const {
  const std::size_t slash = fileName.rfind('/');
  if (slash != std::string_view::npos) fileName.remove_prefix(slash + 1);
  const std::size_t dot = fileName.rfind('.');
  // No extension in three cases: no dot, a leading dot only (".profile"), or a trailing dot
  // ("name."). For "archive.tar.gz", the part after the last dot is "gz".
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == fileName.size()) {
    return std::string(kUnknownContentType);
  }
  const auto found = byExtension_.find(LowerAscii(fileName.substr(dot + 1)));
  return found == byExtension_.end() ? std::string(kUnknownContentType) : found->second;
}

}  // namespace quillo
