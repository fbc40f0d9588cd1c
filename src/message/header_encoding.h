// Header text with characters outside printable ASCII, turned into RFC 2047
// encoded words word by word, and the choice of charset and encoding from the
// process locale.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "message/email_address.h"

namespace quillo {

// How header text is carried: bit7 and bit8 are treated alike; iso2022jp first
// converts Shift_JIS text to ISO-2022-JP.
enum class HeaderTransfer { bit7, bit8, iso2022jp };

// Whether a text's own bytes may change its label: with kUtf8WhenValid, text
// that is valid UTF-8 and not ASCII is labelled UTF-8 where the label would be
// ISO-8859-1, as in a C or POSIX locale, which says nothing of what is typed.
enum class Utf8Text { kCharsetOnly, kUtf8WhenValid };

// The values that steer header encoding for one run of header generation.
// headerEncoding: 'B' base64 words, 'Q' (or 'q') Q words, '8' no encoded words;
// any other letter means base64 with that letter written into the word.
struct HeaderCoding {
  HeaderTransfer transferHeader = HeaderTransfer::bit8;
  char headerEncoding = 'B';
  std::string headerCharSet;
  Utf8Text utf8Text = Utf8Text::kCharsetOnly;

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

// The charset label that text gets under coding: UTF-8 for valid non-ASCII
// UTF-8 where coding.utf8Text allows it, else coding.headerCharSet.
std::string_view HeaderCharsetFor(std::string_view text, const HeaderCoding& coding);

// Whether text holds "=?" charset "?" B or Q "?" ... "?=", which a reader
// would decode as an encoded word although the sender typed it as it stands.
bool HoldsEncodedWordLookAlike(std::string_view text);

// Header text with each stretch of words that hold a control character, a byte
// above 126 or one of specials, or are too long for a line of 998 octets
// (more than 997 characters), made into encoded words of at most 75
// characters, consecutive words separated by CR LF TAB. So are the words of
// what a reader would decode as an encoded word: "=?" charset "?" B or Q "?"
// up to the next "?=", and such a beginning without its "?=" when encoded
// words follow it; each reader then shows exactly the text.
std::string EncodeHeaderValue(std::string_view text, std::string_view specials, char letter,
                              HeaderTransfer transfer, std::string_view charset);
// The same with the label HeaderCharsetFor(text, coding).
std::string EncodeHeaderValue(std::string_view text, std::string_view specials,
                              const HeaderCoding& coding);

// A mailbox as header text: the address alone without a name; otherwise the
// name (encoded when it holds a non-printable byte or an encoded-word look-
// alike, or when quoted it would hold a word too long for a line of 998
// octets, else always quoted), " <", the address unchanged and ">". The
// HeaderCoding form labels the name by HeaderCharsetFor.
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

// ConvertToIso2022Jp for a line that arrives in pieces, in constant memory:
// the output of the pieces of a line joined is that of the whole line.
class Iso2022JpLineConverter {
 public:
  // Appends what the next bytes of the line become; a byte whose meaning
  // depends on the next one waits for it.
  void Feed(std::string_view piece, std::string& out);
  // Ends the line: converts a waiting byte and returns to ASCII.
  void EndLine(std::string& out);

 private:
  int pending_ = -1;  // the byte that waits, or none
  bool kanji_ = false;
};

// A file name as a MIME parameter (attribute "name" or "filename"): a
// quoted-string when the name is printable ASCII without a quote or a
// backslash; else its bytes percent-encoded after "UTF-8''" (or
// "ISO-8859-1''" when they are not UTF-8) in RFC 2231 sections of at most
// kMaxParameterSection characters. No byte of the name can end the header or
// the parameter. One entry per line, without the ";" between them.
std::vector<std::string> FileNameParameter(std::string_view attribute, std::string_view name);

inline constexpr std::size_t kMaxParameterSection = 60;

}  // namespace quillo
