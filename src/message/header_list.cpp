#include "message/header_list.h"

#include <algorithm>

#include "util/strings.h"

namespace quillo {
namespace {

bool IsContinuation(std::string_view line) {
  return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Cuts one physical line into pieces, each cut made right before a blank or
// TAB that follows other text, so that joining the pieces with CR LF is the
// line folded and unfolding gives it back byte for byte. A piece grows past
// width only where no such blank comes before, and past kMaxLineOctets only
// where none at all does. Blanks inside double quotes, and those before
// keepFrom (the blank behind a header's colon, which not every reader leaves
// out of the value once folded), are cut at only to stay within
// kMaxLineOctets.
void FoldPhysicalLine(std::string_view line, std::size_t width, std::size_t keepFrom,
                      std::vector<std::string_view>& pieces) {
  constexpr std::size_t kMaxLineOctets = 998;
  constexpr auto kNone = std::string_view::npos;
  std::size_t start = 0;
  std::size_t cut = kNone;         // the last cut point to fold at
  std::size_t lastResort = kNone;  // the last cut point of any kind
  bool quoted = false;
  bool escaped = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (IsBlank(c)) {
      if (i > start && !IsBlank(line[i - 1])) {
        lastResort = i;
        if (!quoted && i >= keepFrom) cut = i;
      }
      // A piece of blanks alone would be no continuation line.
      continue;
    }
    if (escaped) {
      escaped = false;
    } else if (quoted && c == '\\') {
      escaped = true;
    } else if (c == '"') {
      quoted = !quoted;
    }
    const std::size_t length = i + 1 - start;
    std::size_t at = kNone;
    if (length > width && cut != kNone) {
      at = cut;
    } else if (length > kMaxLineOctets && lastResort != kNone) {
      at = lastResort;
    }
    if (at == kNone) continue;
    pieces.push_back(line.substr(start, at - start));
    start = at;
    cut = kNone;
    if (lastResort <= at) lastResort = kNone;
  }
  // Blanks and control characters at the end of the value go, as they
  // always have; inside it nothing is dropped.
  pieces.push_back(TrimRight(line.substr(start)));
}

}  // namespace

std::string WrapHeaderText(std::string_view line, std::string_view breakText,
                           std::string_view breakChars, int width, const LeadByteSet& leadBytes) {
  // The wrapping rule counts positions from 1 (BreakPos 0 meaning "none yet");
  // At and Slice are the only places that turn them into indexes.
  const std::size_t length = line.size();
  auto at = [&](std::size_t pos) { return line[pos - 1]; };
  auto slice = [&](std::size_t from, std::size_t to) {  // from..to inclusive
    if (from > length || to < from) return std::string_view();
    return line.substr(from - 1, std::min(to, length) - from + 1);
  };
  auto isBreakChar = [&](char c) { return breakChars.find(c) != std::string_view::npos; };

  std::string result;
  long col = 1;
  std::size_t pos = 1;
  std::size_t linePos = 1;
  std::size_t breakPos = 0;
  bool inQuote = false;
  bool existingBreak = false;
  while (pos <= length) {
    const char c = at(pos);
    if (leadBytes.Contains(c)) {
      ++pos;
      ++col;
    } else if (!breakText.empty() && c == breakText[0]) {
      if (!inQuote) {
        existingBreak = EqualsNoCase(line.substr(pos - 1, breakText.size()), breakText);
        if (existingBreak) {
          pos += breakText.size() - 1;
          breakPos = pos;
        }
      }
    } else if (isBreakChar(c)) {
      if (!inQuote) breakPos = pos;
    } else if (c == '"') {
      inQuote = !inQuote;
    }
    ++pos;
    ++col;

    if (!inQuote && (existingBreak || (col > width && breakPos > linePos))) {
      col = static_cast<long>(pos) - static_cast<long>(breakPos);
      result += slice(linePos, breakPos);
      if (c != '"') {
        while (pos <= length && (isBreakChar(at(pos)) || at(pos) == '\r' || at(pos) == '\n')) {
          ++pos;
        }
      }
      if (!existingBreak && pos < length) result += breakText;
      ++breakPos;
      linePos = breakPos;
      existingBreak = false;
    }
  }
  result += slice(linePos, length);
  return result;
}

std::string WrapHeaderText(std::string_view line, std::string_view breakText,
                           std::string_view breakChars, int width) {
  return WrapHeaderText(line, breakText, breakChars, width, ProcessLeadBytes());
}

std::string NeutralizeLineBreaks(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c != '\r' && c != '\n') {
      out += c;
      continue;
    }
    const bool pair = c == '\r' && i + 1 < value.size() && value[i + 1] == '\n';
    const std::size_t next = pair ? i + 2 : i + 1;
    if (pair && next < value.size() && (value[next] == ' ' || value[next] == '\t')) {
      out += "\r\n";
    } else {
      // A bare CR or LF is no fold even before a blank: folding splits at CR LF only.
      out += ' ';
    }
    i = next - 1;
  }
  return out;
}

void HeaderList::Insert(std::size_t index, std::string_view line) {
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(std::min(index, lines_.size())),
                std::string(line));
}

void HeaderList::Delete(std::size_t index) {
  if (index < lines_.size()) lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(index));
}

void HeaderList::AddLines(const HeaderList& other) {
  lines_.insert(lines_.end(), other.lines_.begin(), other.lines_.end());
}

std::string HeaderList::NameAtLine(std::size_t index) const {
  std::string line = lines_.at(index);
  if (!namesCaseSensitive_) line = UpperAscii(line);
  std::string_view colon = TrimRight(nameSeparator_);
  std::size_t end = colon.empty() ? std::string::npos : line.find(colon);
  return end == std::string::npos ? std::string() : line.substr(0, end);
}

int HeaderList::FindHeader(std::string_view name) const {
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (EqualsNoCase(NameAtLine(i), name)) return static_cast<int>(i);
  }
  return -1;
}

std::string HeaderList::ValueAtLine(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= lines_.size()) return "";
  const auto i = static_cast<std::size_t>(index);
  const std::string& line = lines_[i];
  // The value starts behind the name and the colon, skipping the separator's blank.
  std::string value = line.substr(std::min(NameAtLine(i).size() + 1, line.size()));
  if (unfoldContinuations_) {
    for (std::size_t k = i + 1; k < lines_.size() && IsContinuation(lines_[k]); ++k) {
      value = std::string(Trim(value)) + " " + std::string(Trim(lines_[k]));
    }
  }
  return std::string(Trim(value));
}

void HeaderList::SetHeader(std::string_view name, std::string_view value) {
  int found = FindHeader(name);
  if (value.empty()) {
    if (found == -1) return;
    if (foldLongLines_) RemoveContinuationLines(static_cast<std::size_t>(found));
    Delete(static_cast<std::size_t>(found));
    return;
  }
  if (found == -1) {
    lines_.emplace_back();
    found = static_cast<int>(lines_.size() - 1);
  }
  const auto i = static_cast<std::size_t>(found);
  std::string line = std::string(name) + nameSeparator_ + NeutralizeLineBreaks(value);
  if (foldLongLines_) {
    RemoveContinuationLines(i);
    PutFolded(line, i);
  } else {
    lines_[i] = std::move(line);
  }
}

void HeaderList::RemoveContinuationLines(std::size_t index) {
  while (index + 1 < lines_.size() && IsContinuation(lines_[index + 1])) Delete(index + 1);
}

void HeaderList::PutFolded(std::string_view lineText, std::size_t index) {
  std::vector<std::string> pieces = SplitFolded(lineText);
  if (pieces.empty()) {
    // Only a line of blanks and control characters folds to nothing; an empty
    // entry would end the header block, so the line goes.
    Delete(index);
    return;
  }
  lines_.at(index) = pieces.back();
  for (std::size_t k = pieces.size() - 1; k-- > 0;) Insert(index, pieces[k]);
}

std::vector<std::string> HeaderList::SplitFolded(std::string_view lineText) const {
  // Folding only puts CR LF before white space already there: a reader that
  // unfolds gets the text as it was, with no blank added or changed.
  std::vector<std::string_view> cut;
  std::string_view rest(lineText);
  const std::size_t colon = lineText.find(':');
  std::size_t keepFrom = colon == std::string_view::npos ? 0 : colon + 2;
  while (!rest.empty()) {
    const std::size_t end = rest.find("\r\n");
    FoldPhysicalLine(rest.substr(0, end), static_cast<std::size_t>(std::max(foldWidth_, 1)),
                     keepFrom, cut);
    keepFrom = 0;
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
  }
  std::vector<std::string> pieces;
  for (std::string_view piece : cut) {
    if (!piece.empty()) pieces.emplace_back(piece);
  }
  return pieces;
}

}  // namespace quillo
