// The mailbox parser (EmailAddressItem::SetText) and the address-list parser
// (EmailAddressList::SetAddressesText) on arbitrary text: parse, read Text
// back, parse that again. What the parsers make of a text is the business of
// their own case tables; here only the bounds hold: no crash, no undefined
// behaviour, EmailParseError as the only failure, and no result longer than a
// small multiple of its input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "message/email_address.h"
#include "util/errors.h"

namespace quillo::fuzz {
namespace {

// Quoting and escaping at most double a text; the brackets, quotes and blank
// around it add a few characters.
constexpr std::size_t kGrowth = 2;
constexpr std::size_t kFraming = 8;

// A parsed part never holds more than the input; the Text read back stays
// within the bound.
void CheckItem(const EmailAddressItem& item, std::string_view input) {
  Check(item.Name().size() <= input.size(), "Name no longer than its input", item.Name());
  Check(item.Address().size() <= input.size(), "Address no longer than its input", item.Address());
  const std::string text = item.Text();
  Check(text.size() <= kGrowth * (item.Name().size() + item.Address().size()) + kFraming,
        "Text within a small multiple of its fields", text);
}

// Parses one mailbox text; false when it fails with EmailParseError.
bool ParseMailbox(EmailAddressItem& item, std::string_view text) {
  try {
    item.SetText(text);
  } catch (const EmailParseError&) {
    CheckItem(item, text);
    return false;
  }
  CheckItem(item, text);
  return true;
}

void FuzzMailbox(std::string_view input) {
  EmailAddressItem item;
  if (!ParseMailbox(item, input)) return;
  const std::string first = item.Text();
  EmailAddressItem again;
  ParseMailbox(again, first);
}

// The items of a list together hold no more than the input, and each reads
// back within the bound.
std::string ParseList(EmailAddressList& list, std::string_view text, bool& failed) {
  failed = false;
  try {
    list.SetAddressesText(text);
  } catch (const EmailParseError&) {
    failed = true;
  }
  std::size_t held = 0;
  std::string joined;
  for (std::size_t i = 0; i < list.Count(); ++i) {
    const EmailAddressItem& item = list.Items(i);
    CheckItem(item, text);
    held += item.Name().size() + item.Address().size();
    if (i > 0) joined += ", ";
    joined += item.Text();
  }
  Check(held <= text.size(), "list items no longer than their input", joined);
  return joined;
}

void FuzzList(std::string_view input) {
  EmailAddressList list;
  bool failed = false;
  const std::string joined = ParseList(list, input, failed);
  if (failed) return;
  EmailAddressList again;
  ParseList(again, joined, failed);
}

}  // namespace
}  // namespace quillo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the parser; the rest is the text.
  const std::string_view text(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  if (bytes[0] & 1)
    quillo::fuzz::FuzzList(text);
  else
    quillo::fuzz::FuzzMailbox(text);
  return 0;
}
