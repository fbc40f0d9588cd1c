// Header text with characters outside printable ASCII, turned into RFC 2047
// encoded words word by word, and the choice of charset and encoding from the
// process locale.
#pragma once

#include <string>
#include <string_view>

#include "message/email_address.h"

namespace quillo {

// How header text is carried: bit7 and bit8 are treated alike; iso2022jp first
// converts Shift_JIS text to ISO-2022-JP.
enum class HeaderTransfer { bit7, bit8, iso2022jp };

// The three values that steer header encoding for one run of header generation.
// headerEncoding: 'B' base64 words, 'Q' (or 'q') Q words, '8' no encoded words;
// any other letter means base64 with that letter written into the word.
struct HeaderCoding {
  HeaderTransfer transferHeader = HeaderTransfer::bit8;
  char headerEncoding = 'B';
  std::string headerCharSet;

  bool operator==(const HeaderCoding&) const = default;
};

// The characters that force the encoding of a word in a display name, besides
// the control characters and bytes above 126.
inline constexpr std::string_view kAddressSpecials = "\"(),.:;<>@[\\]";

// The defaults for a locale name ("ja_JP.SJIS") and its character set name
// ("SHIFT_JIS"); a pure function of the two.
HeaderCoding ChooseHeaderDefaultsFor(std::string_view localeName, std::string_view codeset);
// The defaults for the process's current locale.
HeaderCoding ChooseHeaderDefaults();

// Header text with each stretch of words that hold a control character, a byte
// above 126 or one of specials made into encoded words of at most 75
// characters, consecutive words separated by CR LF TAB.
std::string EncodeHeaderValue(std::string_view text, std::string_view specials, char letter,
                              HeaderTransfer transfer, std::string_view charset);
std::string EncodeHeaderValue(std::string_view text, std::string_view specials,
                              const HeaderCoding& coding);

// A mailbox as header text: the address alone without a name; otherwise the
// name (encoded when it holds a non-printable byte, else always quoted), " <",
// the address unchanged and ">".
std::string EncodeMailbox(const EmailAddressItem& item, char letter, HeaderTransfer transfer,
                          std::string_view charset);
std::string EncodeMailbox(const EmailAddressItem& item, const HeaderCoding& coding);

// The mailboxes of a list joined by ", "; "" for an empty list.
std::string EncodeMailboxList(const EmailAddressList& list, char letter, HeaderTransfer transfer,
                              std::string_view charset);
std::string EncodeMailboxList(const EmailAddressList& list, const HeaderCoding& coding);

// Shift_JIS text converted to ISO-2022-JP (JIS X 0208 in ESC "$B" stretches,
// half-width katakana made full-width); unconvertible bytes are dropped.
std::string ConvertToIso2022Jp(std::string_view text);

}  // namespace quillo
