// An ordered list of message header lines with name-based access: find a
// header, read its value with continuation lines unfolded, and set or delete
// it, folding long values into continuation lines on the way in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "message/locale_info.h"

namespace quillo {

// Inserts breakText into line after break characters so that lines stay within
// width columns where they can; nothing inside double quotes is a cut point,
// and a breakText already in the line counts as a break. Bytes of leadBytes
// keep the byte after them with them.
std::string WrapHeaderText(std::string_view line, std::string_view breakText,
                           std::string_view breakChars, int width, const LeadByteSet& leadBytes);
// The same with the lead bytes of the process locale's character set.
std::string WrapHeaderText(std::string_view line, std::string_view breakText,
                           std::string_view breakChars, int width);

// Header lines, one physical line per entry: a header's first line ("Name: value")
// followed by its continuation lines, each beginning with a blank or TAB.
class HeaderList {
 public:
  using const_iterator = std::vector<std::string>::const_iterator;

  HeaderList() = default;
  explicit HeaderList(std::vector<std::string> lines) : lines_(std::move(lines)) {}

  // --- the ordered list of lines ---
  std::size_t Count() const { return lines_.size(); }
  bool Empty() const { return lines_.empty(); }
  // Line access; throws std::out_of_range for a bad index.
  const std::string& operator[](std::size_t index) const { return lines_.at(index); }
  std::string& operator[](std::size_t index) { return lines_.at(index); }
  void Add(std::string_view line) { lines_.emplace_back(line); }
  // Inserts before index; index Count() appends.
  void Insert(std::size_t index, std::string_view line);
  void Delete(std::size_t index);
  void Clear() { lines_.clear(); }
  // Copies the lines only; the settings of this list stay.
  void Assign(const HeaderList& other) { lines_ = other.lines_; }
  void Assign(const std::vector<std::string>& lines) { lines_ = lines; }
  // Appends all lines of another list.
  void AddLines(const HeaderList& other);
  const std::vector<std::string>& Lines() const { return lines_; }
  const_iterator begin() const { return lines_.begin(); }
  const_iterator end() const { return lines_.end(); }

  // --- settings ---
  const std::string& NameSeparator() const { return nameSeparator_; }
  void SetNameSeparator(std::string_view separator) { nameSeparator_ = separator; }
  bool NamesCaseSensitive() const { return namesCaseSensitive_; }
  void SetNamesCaseSensitive(bool value) { namesCaseSensitive_ = value; }
  bool UnfoldContinuations() const { return unfoldContinuations_; }
  void SetUnfoldContinuations(bool value) { unfoldContinuations_ = value; }
  bool FoldLongLines() const { return foldLongLines_; }
  void SetFoldLongLines(bool value) { foldLongLines_ = value; }
  int FoldWidth() const { return foldWidth_; }
  void SetFoldWidth(int width) { foldWidth_ = width; }

  // --- header access ---
  // The header name of a line: the text before its first ":", upper-cased
  // unless NamesCaseSensitive; empty for a line without ":".
  std::string NameAtLine(std::size_t index) const;
  // The index of the first line whose name matches, ignoring case; -1 for none.
  int FindHeader(std::string_view name) const;
  // The trimmed value of the header starting at a line, with continuation lines
  // unfolded; "" for an index outside the list.
  std::string ValueAtLine(int index) const;
  // The value of the first header of that name, or "".
  std::string GetHeader(std::string_view name) const { return ValueAtLine(FindHeader(name)); }
  // Replaces the first header of that name where it stands, appends it when
  // missing, or deletes it for an empty value. Line breaks in the value that
  // would not start a continuation line become blanks, so no value can add a
  // header line of its own.
  void SetHeader(std::string_view name, std::string_view value);
  // Deletes the continuation lines that follow a line.
  void RemoveContinuationLines(std::size_t index);
  // Stores a full header line, folded, at a line and the lines inserted after it.
  void PutFolded(std::string_view lineText, std::size_t index);
  // A full header line cut into its folded pieces, each cut right before a
  // blank or TAB of the line (and at a CR LF already in it), so that lines
  // stay within FoldWidth where a blank allows and within 998 octets where
  // any does; no piece is empty.
  std::vector<std::string> SplitFolded(std::string_view lineText) const;

 private:
  std::vector<std::string> lines_;
  std::string nameSeparator_ = ": ";
  bool namesCaseSensitive_ = false;
  bool unfoldContinuations_ = true;
  bool foldLongLines_ = true;
  int foldWidth_ = 78;
};

// A header value whose CR and LF characters stand only in CR LF pairs followed
// by a blank or TAB; every other CR, LF or CR LF becomes one blank.
std::string NeutralizeLineBreaks(std::string_view value);

}  // namespace quillo
