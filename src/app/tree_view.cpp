/*
 * Builds the tree text by a depth-first walk: AppendNode adds one line per node, then recurses
 * into its parts one level deeper.
 */
#include "app/tree_view.h"

#include "app/terminal.h"

namespace quillo {
namespace {

void AppendNode(std::string& text, const MimeNode& node, std::size_t depth) {
  // Two blanks per level, so a part two levels below the top gets four.
  text.append(2 * depth, ' ');
  text += Printable(node.type);
  // A multipart shows only its type; its children carry the details.
  if (node.kind != MimeNode::Kind::kMultipart) {
    if (!node.charset.empty()) text += "  charset=" + Printable(node.charset);
    text += "  " + Printable(node.transfer);
    text += "  " + std::to_string(node.size) + " bytes";
    if (node.attachment != nullptr) {
      const std::string id = ContentIdOf(*node.attachment);
      if (!id.empty()) text += "  cid:" + Printable(id);
      text += "  name=\"";
      // Escaping runs after Printable, so the backslash of its "\xNN" is doubled too: byte 0x01 in
      // a name shows as \\x01.
      for (char c : Printable(node.attachment->AttachmentFileName())) {
        if (c == '"' || c == '\\') text += '\\';
        text += c;
      }
      text += '"';
    }
  }
  text += '\n';
  for (const MimeNode& part : node.parts) AppendNode(text, part, depth + 1);
}

}  // namespace

std::string FormatMimeTree(const MimeNode& top) {
  std::string text;
  AppendNode(text, top, 0);
  return text;
}

}  // namespace quillo
