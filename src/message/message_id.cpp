/*
 * Builds and checks Message-ID values. The validators decide whether an address's domain or the
 * host name may stand after "@", and ChooseMessageIdDomain falls back through them in that order.
 * MakeMessageId joins the clock, system random bytes and the chosen domain through
 * FormatMessageId. Only LocalHostName, the one-argument ChooseMessageIdDomain and MakeMessageId
 * reach the system (gethostname, getrandom); the rest work on their arguments alone.
 */
#include "message/message_id.h"

#include <unistd.h>

#include <cstdint>

#include "message/mime_boundaries.h"
#include "util/errors.h"
#include "util/strings.h"

namespace quillo {
namespace {

static_assert(kMessageIdRandomBytes % 5 == 0, "base32 takes the bytes five at a time");

bool IsAtext(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

// Printable characters other than "[", "]" and "\".
bool IsDtext(char c) {
  return c >= 33 && c <= 126 && c != '[' && c != ']' && c != '\\';
}

}  // namespace

bool IsDotAtom(std::string_view text) {
  // Rejecting a leading dot here lets the loop read text[i - 1], because a dot is never at index
  // 0. A trailing dot is caught before the loop, so "a..b" fails only on its doubled dot.
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '.') {
      if (text[i - 1] == '.') return false;
    } else if (!IsAtext(text[i])) {
      return false;
    }
  }
  return true;
}

bool IsMessageIdDomain(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    const std::string_view inside = text.substr(1, text.size() - 2);
    for (char c : inside) {
      if (!IsDtext(c)) return false;
    }
    // "[]" passes the loop with nothing to check, so an empty literal is refused here.
    return !inside.empty();
  }
  return IsDotAtom(text);
}

std::string ChooseMessageIdDomain(std::string_view address, std::string_view hostName) {
  const std::size_t at = address.rfind('@');
  if (at != std::string_view::npos) {
    // After StripBlanks, a domain that fails the check falls through to the host name, then to
    // kFallbackMessageIdDomain.
    const std::string_view domain = StripBlanks(address.substr(at + 1));
    if (IsMessageIdDomain(domain)) return std::string(domain);
  }
  if (IsMessageIdDomain(hostName)) return std::string(hostName);
  return std::string(kFallbackMessageIdDomain);
}

std::string ChooseMessageIdDomain(std::string_view address) {
  return ChooseMessageIdDomain(address, LocalHostName());
}

std::string LocalHostName() {
  char name[256] = {};
  // Passing one byte less than the buffer keeps its last zero, so the name stays terminated even
  // when the system truncates it.
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::string FormatMessageId(std::chrono::system_clock::time_point time,
                            const std::array<unsigned char, kMessageIdRandomBytes>& random,
                            std::string_view domain) {
  static constexpr char kBase36[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  static constexpr char kBase32[] = "abcdefghijklmnopqrstuvwxyz234567";
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch());
  // A time before 1970 counts as 0, which the do-while still writes as "0".
  auto value = static_cast<uint64_t>(micros.count() < 0 ? 0 : micros.count());
  std::string timeText;
  do {
    // Each digit goes in front of the ones already written. For 100 microseconds, 100 % 36 = 28
    // gives "s", then 100 / 36 = 2 gives "2", so the text is "2s".
    timeText.insert(timeText.begin(), kBase36[value % 36]);
    value /= 36;
  } while (value > 0);

  std::string id = "<" + timeText + ".";
  // Five bytes make eight characters of five bits each.
  for (std::size_t i = 0; i < random.size(); i += 5) {
    uint64_t group = 0;
    // Five bytes are packed big-endian into 40 bits, and shifts 35 down to 0 take eight 5-bit
    // indexes. A first byte of 0x08 followed by four zero bytes gives "baaaaaaa".
    for (std::size_t k = 0; k < 5; ++k) group = group << 8 | random[i + k];
    for (int shift = 35; shift >= 0; shift -= 5) id += kBase32[(group >> shift) & 31];
  }
  id += "@";
  id += domain;
  id += ">";
  return id;
}

std::string MakeMessageId(std::string_view domain) {
  std::array<unsigned char, kMessageIdRandomBytes> random{};
  SystemRandomBytes(random.data(), random.size());
  return FormatMessageId(std::chrono::system_clock::now(), random, domain);
}

}  // namespace quillo
