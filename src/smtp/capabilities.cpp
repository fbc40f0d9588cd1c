/*
 * Reads an EHLO reply into upper-cased keyword/parameter pairs and a list of authentication scheme
 * names, each kept under caps on count and bytes. FromEhloReply fills the scheme list through
 * CollectAuthSchemes, then fills the keyword map from every line after the greeting. Has,
 * Parameters and OffersAuth upper-case their argument, so lookups ignore case.
 */
#include "smtp/capabilities.h"

#include <algorithm>

#include "util/strings.h"

namespace quillo {

void CollectAuthSchemes(const std::vector<std::string>& replyText,
                        std::vector<std::string>& schemes) {
  constexpr std::size_t kKeywordLength = 4;  // "AUTH"
  // Names are upper-cased before they are compared, so a set of them finds
  // duplicates in constant time: a reply naming thousands costs no more.
  std::unordered_set<std::string> known;
  // Names already in schemes count toward the byte cap, so repeated calls share one budget.
  std::size_t keptBytes = 0;
  for (const std::string& scheme : schemes) {
    known.insert(UpperAscii(scheme));
    keptBytes += scheme.size();
  }
  for (const std::string& text : replyText) {
    // The fifth byte must be a blank or "=", so "AUTHX PLAIN" is not an AUTH line.
    if (text.size() <= kKeywordLength || !StartsWithNoCase(text, "AUTH") ||
        (text[kKeywordLength] != ' ' && text[kKeywordLength] != '=')) {
      continue;
    }
    std::string line = UpperAscii(text);
    // "AUTH=PLAIN LOGIN" becomes "AUTH PLAIN LOGIN"; rest then starts with a blank, whose empty
    // name is skipped below.
    std::replace(line.begin(), line.end(), '=', ' ');
    std::string_view rest = std::string_view(line).substr(kKeywordLength);
    while (!rest.empty() && schemes.size() < kMaxCapabilityNames) {
      const std::size_t blank = std::min(rest.find(' '), rest.size());
      const std::string_view name = rest.substr(0, blank);
      // With no blank left, blank equals rest.size() and the whole rest is dropped, which ends the
      // loop.
      rest.remove_prefix(std::min(blank + 1, rest.size()));
      // A name too long for the byte cap is skipped, but shorter names after it may still fit.
      if (name.empty() || keptBytes + name.size() > kMaxCapabilityBytes) continue;
      if (known.emplace(name).second) {
        schemes.emplace_back(name);
        keptBytes += name.size();
      }
    }
  }
}

Capabilities Capabilities::FromEhloReply(const std::vector<std::string>& replyText) {
  Capabilities capabilities;
  CollectAuthSchemes(replyText, capabilities.authSchemes_);
  std::size_t keptBytes = 0;
  for (std::size_t i = 1; i < replyText.size(); ++i) {
    if (capabilities.keywords_.size() == kMaxCapabilityNames) break;
    const std::string_view line = Trim(replyText[i]);
    if (line.empty() || keptBytes + line.size() > kMaxCapabilityBytes) continue;
    const std::size_t blank = std::min(line.find(' '), line.size());
    std::string keyword = UpperAscii(line.substr(0, blank));
    // A repeated keyword keeps its first parameters and adds no bytes.
    if (capabilities.keywords_.emplace(std::move(keyword), std::string(Trim(line.substr(blank))))
            .second) {
      keptBytes += line.size();
    }
  }
  return capabilities;
}

bool Capabilities::Has(std::string_view keyword) const {
  return keywords_.contains(UpperAscii(keyword));
}

std::optional<std::string> Capabilities::Parameters(std::string_view keyword) const {
  const auto found = keywords_.find(UpperAscii(keyword));
  if (found == keywords_.end()) return std::nullopt;
  return found->second;
}

bool Capabilities::OffersAuth(std::string_view scheme) const {
  const std::string name = UpperAscii(scheme);
  return std::find(authSchemes_.begin(), authSchemes_.end(), name) != authSchemes_.end();
}

}  // namespace quillo
