// EHLO replies: arbitrary text lines (the input split at LF) read as the text
// of a 250 reply. Properties: the schemes are upper-case names, each once,
// within kMaxCapabilityNames and kMaxCapabilityBytes, each a word of an AUTH
// line and each found by OffersAuth in any case; the keywords of the lines
// after the greeting are offered with the rest of their line as parameters
// while the caps leave room; the greeting offers nothing by itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "smtp/capabilities.h"
#include "util/strings.h"

namespace quillo::fuzz {
namespace {

std::vector<std::string> LinesOf(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    lines.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Every word of every AUTH line, upper-cased, split as a client would read it.
std::set<std::string> AuthWords(const std::vector<std::string>& lines) {
  std::set<std::string> words;
  for (const std::string& line : lines) {
    const std::string upper = UpperAscii(line);
    if (upper.size() <= 4 || !upper.starts_with("AUTH") || (upper[4] != ' ' && upper[4] != '='))
      continue;
    std::string word;
    for (char c : upper.substr(5) + " ") {
      if (c == ' ' || c == '=') {
        if (!word.empty()) words.insert(word);
        word.clear();
      } else {
        word += c;
      }
    }
  }
  return words;
}

void CheckSchemes(const Capabilities& capabilities, const std::vector<std::string>& lines) {
  const std::vector<std::string>& schemes = capabilities.AuthSchemes();
  Check(schemes.size() <= kMaxCapabilityNames, "schemes within kMaxCapabilityNames");
  const std::set<std::string> words = AuthWords(lines);
  std::set<std::string> seen;
  std::size_t bytes = 0;
  for (const std::string& scheme : schemes) {
    Check(!scheme.empty(), "no empty scheme name");
    Check(scheme == UpperAscii(scheme), "scheme names are upper-case", scheme);
    Check(seen.insert(scheme).second, "each scheme once", scheme);
    Check(words.contains(scheme), "each scheme is a word of an AUTH line", scheme);
    Check(capabilities.OffersAuth(LowerAscii(scheme)), "OffersAuth finds a scheme in any case",
          scheme);
    bytes += scheme.size();
  }
  Check(bytes <= kMaxCapabilityBytes, "scheme bytes within kMaxCapabilityBytes");
  // Within the caps, no word is dropped.
  std::size_t wordBytes = 0;
  for (const std::string& word : words) wordBytes += word.size();
  if (words.size() <= kMaxCapabilityNames && wordBytes <= kMaxCapabilityBytes) {
    for (const std::string& word : words)
      Check(seen.contains(word), "every AUTH word is a scheme while the caps leave room", word);
  }
}

void CheckKeywords(const Capabilities& capabilities, const std::vector<std::string>& lines) {
  std::size_t bytes = 0;
  std::set<std::string> keywords;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = Trim(lines[i]);
    if (line.empty()) continue;
    bytes += line.size();
    const std::size_t blank = std::min(line.find(' '), line.size());
    const std::string keyword(line.substr(0, blank));
    const std::optional<std::string> parameters = capabilities.Parameters(keyword);
    Check(parameters.has_value() == capabilities.Has(keyword),
          "Parameters has a value exactly for an offered keyword", keyword);
    Check(capabilities.Has(LowerAscii(keyword)) == capabilities.Has(keyword),
          "keywords are found in any case", keyword);
    const bool first = keywords.insert(UpperAscii(keyword)).second;
    if (first && keywords.size() < kMaxCapabilityNames && bytes <= kMaxCapabilityBytes) {
      Check(parameters.has_value(), "a keyword after the greeting is offered", keyword);
      Check(*parameters == Trim(line.substr(blank)), "the parameters are the rest of its line",
            *parameters);
    }
  }
  // The greeting line is no keyword: its first word counts only when a later
  // line names it too.
  if (!lines.empty()) {
    const std::string_view greeting = Trim(lines[0]);
    const std::string word(greeting.substr(0, std::min(greeting.find(' '), greeting.size())));
    if (!word.empty() && !keywords.contains(UpperAscii(word)))
      Check(!capabilities.Has(word), "the greeting offers nothing by itself", word);
  }
}

}  // namespace
}  // namespace quillo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace quillo;
  using namespace quillo::fuzz;
  const std::vector<std::string> lines =
      LinesOf(std::string_view(reinterpret_cast<const char*>(bytes), size));
  const Capabilities capabilities = Capabilities::FromEhloReply(lines);
  CheckSchemes(capabilities, lines);
  CheckKeywords(capabilities, lines);
  return 0;
}
