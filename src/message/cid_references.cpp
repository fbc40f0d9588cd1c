#include "message/cid_references.h"

#include <algorithm>

namespace quillo {
namespace {

constexpr std::string_view kScheme = "cid:";

bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether a "cid:" after c is the end of a longer word or scheme ("acid:",
// "x-cid:") rather than a URL of its own.
bool EndsWord(char c) {
  return IsAsciiAlnum(c) || c == '+' || c == '-' || c == '.';
}

// Whether "cid:" begins at text[at], in any letter case.
bool SchemeAt(std::string_view text, std::size_t at) {
  for (std::size_t k = 0; k < kScheme.size(); ++k) {
    char c = text[at + k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[k]) return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// RFC 2392 writes a Content-ID in a URL with "%" and two hex digits for
// what a URL cannot hold; a "%" without them stays as it is.
std::string PercentDecoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

}  // namespace

bool IsContentIdCharacter(char c) {
  return IsAsciiAlnum(c) ||
         std::string_view("!#$%*+-./=?^_`{|}~@").find(c) != std::string_view::npos;
}

void CidReferenceScan::Add(std::string_view reference) {
  if (reference.empty()) return;
  std::string decoded = PercentDecoded(reference);
  if (std::find(found_.begin(), found_.end(), decoded) == found_.end()) {
    found_.push_back(std::move(decoded));
  }
}

void CidReferenceScan::Feed(std::string_view block) {
  carry_.append(block);
  Scan(false);
}

std::vector<std::string> CidReferenceScan::Finish() {
  Scan(true);
  return std::move(found_);
}

void CidReferenceScan::Scan(bool final) {
  const std::string_view text = carry_;
  // A "cid" cut before its colon may be completed by the next block.
  std::size_t keepFrom = final ? text.size() : text.size() - std::min<std::size_t>(text.size(), 3);
  for (std::size_t i = 0; i + kScheme.size() <= text.size(); ++i) {
    if (!SchemeAt(text, i) || EndsWord(i > 0 ? text[i - 1] : before_)) continue;
    const std::size_t start = i + kScheme.size();
    std::size_t end = start;
    while (end < text.size() && end - start < kMaxReference && IsContentIdCharacter(text[end])) {
      ++end;
    }
    if (!final && end == text.size() && end - start < kMaxReference) {
      keepFrom = i;
      break;
    }
    Add(text.substr(start, end - start));
    i = end - 1;
  }
  if (keepFrom > 0) before_ = text[keepFrom - 1];
  carry_.erase(0, keepFrom);
}

std::vector<std::string> FindCidReferences(std::string_view html) {
  CidReferenceScan scan;
  scan.Feed(html);
  return scan.Finish();
}

}  // namespace quillo
