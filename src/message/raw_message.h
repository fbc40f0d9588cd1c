// A ready-made RFC 5322 message (header block, blank line, body) read from a
// stream and checked before it is sent unchanged: its header fields kept,
// its body only scanned, so memory does not grow with the body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/stream.h"

namespace quillo {

// The longest line RFC 5322 allows, without its CR LF.
inline constexpr std::size_t kMaxRawLineLength = 998;

// One header field as the message holds it.
struct RawHeaderField {
  std::string name;   // as written, before the ":"
  std::string value;  // unfolded (line ends of continuations removed), leading blanks trimmed
  std::string text;   // the field's lines as read, line ends included
  std::size_t line;   // its first line, counted from 1
};

// Where the message's parts lie in its stream and what the body holds.
struct RawMessage {
  std::vector<RawHeaderField> headers;
  uint64_t bodyStart = 0;  // the stream position of the body's first byte
  uint64_t end = 0;        // the stream position after the message's last byte
  uint64_t bodyLines = 0;
  bool eightBitBody = false;
  bool eightBitHeaders = false;
  // The last line has its line end (or there is no body).
  bool endsWithLineEnd = true;

  bool Has(std::string_view name) const;
  // The fields of that name (any case), in order.
  std::vector<const RawHeaderField*> Fields(std::string_view name) const;
};

// Whether a line holding a single "." ends the message, as sendmail reads
// its input unless told otherwise.
enum class DotLine { kIsData, kEndsMessage };

// Reads the message from the stream's position to its end (or to a "."
// line with DotLine::kEndsMessage) in blocks. Throws RawMessageError naming
// the line, counted from 1: a header block without a blank line after it, a
// header line that is neither "Name: value" nor a continuation, a line over
// kMaxRawLineLength octets, a NUL byte; and what the stream throws.
RawMessage ReadRawMessage(Stream& stream, DotLine dotLine = DotLine::kIsData);

// The header lines (without line ends) to add at the end of the header
// block: "Date" and "Message-ID" when the message has none (the latter's
// domain from sender's), and "From" for from (displayName beside it when
// given) when the message has none and from is not empty. Throws
// TimeZoneInfoError and RandomSourceError when the system cannot tell.
std::vector<std::string> MissingHeaderLines(const RawMessage& message, std::string_view sender,
                                            std::string_view from = {},
                                            std::string_view displayName = {});

}  // namespace quillo
