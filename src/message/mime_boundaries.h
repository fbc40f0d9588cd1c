// The boundaries of multipart messages: random for every message, so that no
// text the sender puts in a part can close it or forge another, and checked
// against the lines of the parts that are not written in base64.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace quillo {

class Message;

// Fills count bytes with random bits. Throws RandomSourceError when it cannot.
using RandomSource = std::function<void(unsigned char* bytes, std::size_t count)>;
// The system's random source (getrandom).
void SystemRandomBytes(unsigned char* bytes, std::size_t count);

// Every boundary begins with this: "=_" is what quoted-printable text never
// holds, so a quoted-printable part cannot hold a boundary line at all.
inline constexpr std::string_view kBoundaryStart = "=_NextPart_";
// The random characters of a boundary: base32, 130 bits.
inline constexpr std::size_t kBoundaryRandomChars = 26;

// The three boundaries a message may need; no one begins another.
struct MimeBoundaries {
  // Outer boundary of a message with attachments and no related part, and of
  // a message made of text parts only.
  std::string mixed;
  // Outer boundary of a message with at least one related part (a Content-ID).
  std::string related;
  // The nested multipart/alternative inside a message with attachments.
  std::string alternative;

  bool Empty() const { return mixed.empty(); }
  bool operator==(const MimeBoundaries&) const = default;
};

// New boundaries from random; drawn again while taken says a line of the
// message begins with one of them. Throws what random throws.
MimeBoundaries ChooseBoundaries(const RandomSource& random,
                                const std::function<bool(const MimeBoundaries&)>& taken);

// Boundaries that begin no line of the message's parts written as text: the
// plain body and the HTML body (from the scan given with each source, or read
// once more when that scan could not keep every such line), the text parts, and the part
// headers. Attachments need no check: base64 and XX lines hold no "=", UU
// lines no lower-case letter, so none holds kBoundaryStart. Throws what
// random throws, and what reading the body throws.
MimeBoundaries ChooseMessageBoundaries(const Message& message, const RandomSource& random);

}  // namespace quillo
