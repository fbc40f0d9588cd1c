// What a server says it can do in its EHLO reply: the extension keywords with
// their parameters, and the offered authentication schemes. Reading is linear
// in the reply and keeps a bounded number of names, whatever the server sends.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quillo {

// At most this many scheme names and keywords are kept; the rest are ignored.
inline constexpr std::size_t kMaxCapabilityNames = 128;
// At most this many bytes of scheme names, and as many of keywords with their
// parameters, are kept; a real server offers well under one KiB of each.
inline constexpr std::size_t kMaxCapabilityBytes = 16 * 1024;

// Adds to schemes, in order, the scheme names of every reply text line that
// begins with "AUTH " or "AUTH=" (any letter case): the rest of the line is
// upper-cased (a to z only) and split at blanks and "=" signs. Names already
// in schemes (compared ignoring case), empty names, names beyond
// kMaxCapabilityNames and names that would take the list past
// kMaxCapabilityBytes are skipped.
void CollectAuthSchemes(const std::vector<std::string>& replyText,
                        std::vector<std::string>& schemes);

class Capabilities {
 public:
  // None: what a server that answered HELO, or nothing yet, offers.
  Capabilities() = default;
  // From the text lines of a 250 reply to EHLO: the first line greets, each
  // later one is a keyword and its parameters; AUTH lines anywhere count.
  // Linear in the size of the reply; keeps what the caps above allow.
  static Capabilities FromEhloReply(const std::vector<std::string>& replyText);

  // Whether the keyword ("PIPELINING", "STARTTLS", ...) was offered, any case.
  bool Has(std::string_view keyword) const;
  // The parameters after an offered keyword ("SIZE 1000000" gives "1000000").
  std::optional<std::string> Parameters(std::string_view keyword) const;
  // The authentication schemes, upper-case, each once, in order.
  const std::vector<std::string>& AuthSchemes() const { return authSchemes_; }
  bool OffersAuth(std::string_view scheme) const;

 private:
  std::unordered_map<std::string, std::string> keywords_;
  std::vector<std::string> authSchemes_;
};

}  // namespace quillo
