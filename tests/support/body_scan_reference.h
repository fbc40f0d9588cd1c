// What a body scan must find, worked out another way: through the cutting of
// LineList and a whole-text UTF-8 check. Shared by the tests and the fuzzer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "message/body_scan.h"
#include "util/line_list.h"
#include "util/utf8.h"

namespace quillo::test {

inline BodyScanResult ReferenceBodyScan(const std::string& text) {
  LineList lines;
  lines.AdoptText(text);
  BodyScanResult r;
  std::set<std::string> heads;
  for (std::string_view line : lines) {
    r.longestLine = std::max<uint64_t>(r.longestLine, line.size());
    r.wireSize += line.size() + 2;
    if (!line.starts_with(kBoundaryLineStart)) continue;
    const std::string head(line.substr(0, BodyScanResult::kBoundaryHeadOctets));
    if (heads.size() < BodyScanResult::kMaxBoundaryLines) {
      heads.insert(head);
    } else if (!heads.contains(head)) {
      r.boundaryLinesOverflow = true;
    }
  }
  r.boundaryLines.assign(heads.begin(), heads.end());
  r.lines = lines.Count();
  r.longLine = r.longestLine > BodyScanResult::kMaxLineOctets;
  r.eightBit = std::any_of(text.begin(), text.end(), [](char c) { return c & 0x80; });
  r.utf8 = IsValidUtf8(text);
  return r;
}

}  // namespace quillo::test
