// HeaderList::SetHeader with arbitrary values under ordinary header names, a
// few calls in a row on one list, at the default or an arbitrary fold width.
// Properties: no entry holds CR or LF or is empty; every entry is either the
// first line of one of the headers set, or begins with a blank or TAB and
// follows one; the headers stand in the order they were first set, minus those
// deleted by an empty value; and reading a header back keeps every byte above
// 32 of its value in order (folding and unfolding only move white space).
// Besides, WrapHeaderText with and without Shift_JIS lead bytes (no such
// locale is needed): it only inserts its break text.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "message/header_list.h"
#include "message/locale_info.h"

namespace quillo::fuzz {
namespace {

constexpr std::array<std::string_view, 6> kNames = {"Subject", "Comments", "X-Mailer",
                                                    "To",      "Keywords", "X-Library"};

// The bytes that no folding step may drop or add.
std::string Visible(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (static_cast<unsigned char>(c) > 32) out += c;
  }
  return out;
}

// The header name a first line starts with ("Name:"), or "" for none.
std::string_view NameOfFirstLine(std::string_view line) {
  for (std::string_view name : kNames) {
    if (line.size() > name.size() && line.substr(0, name.size()) == name &&
        line[name.size()] == ':') {
      return name;
    }
  }
  return {};
}

// The text with every occurrence of what removed, from left to right.
std::string Without(std::string_view text, std::string_view what) {
  std::string out;
  for (std::size_t at = 0;;) {
    const std::size_t next = text.find(what, at);
    out += text.substr(at, next - at);
    if (next == std::string_view::npos) return out;
    at = next + what.size();
  }
}

// A cut falls behind a break character, never behind a CR, so the break
// texts the wrap inserts are found again exactly where they stand.
void FuzzWrap(FuzzedDataProvider& data) {
  constexpr std::string_view kBreak = "\r\n ";
  const LeadByteSet leadBytes = data.ConsumeBool() ? LeadBytesOf("SHIFT_JIS") : LeadByteSet();
  const int width = data.ConsumeIntegralInRange(0, 100);
  const std::string line = data.ConsumeRemainingBytesAsString();
  const std::string wrapped = WrapHeaderText(line, kBreak, "\t ,", width, leadBytes);
  Check(Without(wrapped, kBreak) == Without(line, kBreak), "wrapping only inserts break texts",
        wrapped);
}

void FuzzSetHeader(FuzzedDataProvider& data) {
  HeaderList headers;
  if (data.ConsumeBool()) headers.SetFoldWidth(data.ConsumeIntegralInRange(0, 100));
  // What the list must hold: names in the order first set, with their values.
  std::vector<std::string_view> order;
  std::array<std::string, kNames.size()> values;

  const int calls = data.ConsumeIntegralInRange(1, 6);
  for (int call = 0; call < calls && data.remaining_bytes() > 0; ++call) {
    const std::size_t which = data.ConsumeIntegralInRange<std::size_t>(0, kNames.size() - 1);
    const std::string value = data.ConsumeRandomLengthString(400);
    headers.SetHeader(kNames[which], value);
    values[which] = value;
    auto at = std::find(order.begin(), order.end(), kNames[which]);
    if (value.empty() && at != order.end()) order.erase(at);
    if (!value.empty() && at == order.end()) order.push_back(kNames[which]);
  }

  std::vector<std::string_view> seen;
  for (const std::string& line : headers) {
    Check(!line.empty(), "no empty entry");
    Check(line.find_first_of("\r\n") == std::string::npos, "no entry holds CR or LF", line);
    const bool continuation = line[0] == ' ' || line[0] == '\t';
    if (continuation) {
      Check(!seen.empty(), "a continuation line follows a header's first line", line);
      continue;
    }
    const std::string_view name = NameOfFirstLine(line);
    Check(!name.empty(), "an entry is a first line or begins with a blank or TAB", line);
    seen.push_back(name);
  }
  Check(seen == order, "headers stand in the order first set");

  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (values[i].empty()) continue;
    Check(Visible(headers.GetHeader(kNames[i])) == Visible(values[i]),
          "reading a header back keeps its bytes above 32", values[i]);
  }
}

}  // namespace
}  // namespace quillo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider data(bytes, size);
  if (data.ConsumeIntegralInRange(0, 3) == 0)
    quillo::fuzz::FuzzWrap(data);
  else
    quillo::fuzz::FuzzSetHeader(data);
  return 0;
}
