/*
 * Reads the values of --attach and --inline into an AttachmentSpec and an InlineSpec, and throws
 * UsageError through Refuse with a formatted text when a value has the wrong form. An attach value
 * is split at single semicolons into a path and "name=" or "type=" parameters. An inline value is
 * split at its last "=" into a path and a content ID, and the ID defaults to the path's last
 * component.
 */
#include "app/part_options.h"

#include <algorithm>
#include <vector>

#include "app/app_errors.h"
#include "app/app_texts.h"
#include "app/terminal.h"
#include "message/cid_references.h"
#include "util/strings.h"

namespace quillo {
namespace {

[[noreturn]] void Refuse(std::string_view pattern, std::initializer_list<std::string_view> args) {
  throw UsageError(FormatText(pattern, args));
}

// The pieces between single ";", each ";;" in them made one ";".
std::vector<std::string> SplitAtSemicolons(std::string_view value) {
  // The list starts with one empty piece, so an empty value gives one empty path and a trailing
  // ";" gives an empty last piece; "a;;b;name=x" gives "a;b" and "name=x".
  std::vector<std::string> pieces(1);
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != ';') {
      pieces.back() += value[i];
    } else if (i + 1 < value.size() && value[i + 1] == ';') {
      pieces.back() += ';';
      ++i;
    } else {
      pieces.emplace_back();
    }
  }
  return pieces;
}

bool IsControl(char c) {
  return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
}

// A token of RFC 2045: printable ASCII without blanks and tspecials.
bool IsToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return c > ' ' && c < 0x7f &&
           std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
  });
}

bool IsMediaType(std::string_view text) {
  const std::size_t slash = text.find('/');
  return slash != std::string_view::npos && IsToken(text.substr(0, slash)) &&
         IsToken(text.substr(slash + 1));
}

}  // namespace

AttachmentSpec ParseAttachOption(std::string_view value) {
  const std::vector<std::string> pieces = SplitAtSemicolons(value);
  AttachmentSpec spec;
  spec.path = pieces.front();
  // A value such as ";name=x" reaches this check with an empty path.
  if (spec.path.empty()) Refuse(app_text::kEmptyAttachFile, {Printable(value)});
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    const std::string& piece = pieces[i];
    const std::size_t equals = piece.find('=');
    // Without "=", the key is the whole piece and no field is chosen, so the refusal below
    // follows; the empty piece left by a trailing ";" is refused the same way.
    const std::string_view key = StripBlanks(std::string_view(piece).substr(0, equals));
    std::optional<std::string>* field = nullptr;
    if (equals != std::string::npos && EqualsNoCase(key, "name")) field = &spec.name;
    if (equals != std::string::npos && EqualsNoCase(key, "type")) field = &spec.type;
    if (field == nullptr) Refuse(app_text::kBadAttachParameter, {Printable(piece)});
    // Keys match without regard to case, so "name=a;NAME=b" counts as a repeat.
    if (*field) Refuse(app_text::kAttachParameterRepeated, {key, Printable(value)});
    *field = piece.substr(equals + 1);
  }
  if (spec.name && (spec.name->empty() || spec.name->find('/') != std::string::npos ||
                    std::any_of(spec.name->begin(), spec.name->end(), IsControl))) {
    Refuse(app_text::kBadAttachName, {Printable(*spec.name)});
  }
  // Blanks around a type are no part of it; a name keeps every byte.
  if (spec.type) spec.type = std::string(StripBlanks(*spec.type));
  if (spec.type && !IsMediaType(*spec.type))
    Refuse(app_text::kBadAttachType, {Printable(*spec.type)});
  return spec;
}

InlineSpec ParseInlineOption(std::string_view value) {
  // rfind lets the path hold "=": "a=b.png=logo" gives the path "a=b.png" and the ID "logo"; with
  // no "=", the whole value is the path.
  const std::size_t equals = value.rfind('=');
  InlineSpec spec;
  spec.path = value.substr(0, equals);
  if (equals != std::string_view::npos) spec.contentId = value.substr(equals + 1);
  if (spec.path.empty()) Refuse(app_text::kEmptyInlineFile, {Printable(value)});
  // Both "img/logo.png" and "img/logo.png=" get the ID "logo.png"; a path ending in "/" leaves the
  // ID empty, and it is refused below.
  if (spec.contentId.empty()) {
    const std::size_t slash = spec.path.rfind('/');
    spec.contentId = slash == std::string::npos ? spec.path : spec.path.substr(slash + 1);
  }
  // "%" would read as the start of an escape in the HTML's reference.
  if (spec.contentId.empty() ||
      !std::all_of(spec.contentId.begin(), spec.contentId.end(),
                   [](char c) { return IsContentIdCharacter(c) && c != '%'; })) {
    Refuse(app_text::kBadContentId, {Printable(spec.path), Printable(spec.contentId)});
  }
  return spec;
}

}  // namespace quillo
