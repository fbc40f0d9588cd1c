// One pass over a message body as it arrives in blocks, telling what the body
// needs before it is sent: an 8-bit or encoded transfer, and its size.
#pragma once

#include <cstdint>
#include <string_view>

#include "util/utf8.h"

namespace quillo {

// What a BodyScan found. Line ends are CR LF, a lone CR or a lone LF (LF CR
// is two), as the body reader cuts lines; a last line without an end counts
// as a line, since it is sent with one.
struct BodyScanResult {
  // Octets a line may hold between its line ends on the wire.
  static constexpr uint64_t kMaxLineOctets = 998;

  bool eightBit = false;     // a byte above 127
  bool longLine = false;     // a line of more than kMaxLineOctets octets
  uint64_t longestLine = 0;  // octets of the longest line, without its line end
  uint64_t lines = 0;
  // The body's octets with every line ended by CR LF, before dot-stuffing: the
  // body's part of the SIZE= value.
  uint64_t wireSize = 0;
  bool utf8 = true;  // well-formed UTF-8 (ASCII included)

  bool operator==(const BodyScanResult&) const = default;
};

// Fed the body's blocks in order; the blocks may cut the text anywhere, even
// between the CR and the LF of one line end. Memory stays constant.
class BodyScan {
 public:
  void Feed(std::string_view block);
  // What the blocks fed so far hold.
  BodyScanResult Result() const;
  // Starts over for another body.
  void Reset() { *this = BodyScan(); }

 private:
  void EndLine();

  bool eightBit_ = false;
  Utf8Validator utf8_;
  bool afterCr_ = false;  // the last byte was a CR, so an LF next belongs to it
  uint64_t lineLength_ = 0;
  uint64_t longest_ = 0;
  uint64_t lines_ = 0;
  uint64_t octets_ = 0;  // the octets of the ended lines, without their ends
};

// Scans a whole text at once.
BodyScanResult ScanBody(std::string_view text);

}  // namespace quillo
