// The body units the writer runs over a body that arrives in blocks: the
// streaming quoted-printable encoder and the body scan, each fed the same
// text cut at arbitrary places.
// Properties: the encoded text does not depend on the cuts; it decodes, with
// the decoder written for the fuzz targets, to the input with every line end
// made CR LF; its lines hold at most 76 characters, none ends in a blank or
// TAB, it holds only CR LF line ends and ASCII. The scan does not depend on
// the cuts and agrees with the line list's own cutting.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coders/quoted_printable_body_encoder.h"
#include "fuzz_check.h"
#include "message/body_scan.h"
#include "reference_decoders.h"
#include "support/body_scan_reference.h"
#include "util/line_list.h"

namespace quillo::fuzz {
namespace {

std::string WithCrLf(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') {
      out += text[i];
      continue;
    }
    out += "\r\n";
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

// "=" CR LF is a soft break, "=" and two hex digits a byte, all else itself.
std::string DecodeBody(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=') {
      bytes += text[i];
    } else if (text.substr(i + 1, 2) == "\r\n") {
      i += 2;
    } else {
      const std::optional<char> byte = HexEscape(text, i);
      Check(byte.has_value(), "every = starts an escape or a soft break", text.substr(i));
      bytes += *byte;
      i += 2;
    }
  }
  return bytes;
}

void CheckShape(std::string_view out) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= out.size(); ++i) {
    if (i < out.size()) {
      const auto b = static_cast<unsigned char>(out[i]);
      Check(b < 128, "output is ASCII", out.substr(i));
      if (b == '\n') Check(i > 0 && out[i - 1] == '\r', "LF only after CR", out.substr(start));
      if (b == '\r') Check(out.substr(i, 2) == "\r\n", "CR only before LF", out.substr(start));
      if (b != '\r' && i < out.size()) continue;
    }
    const std::string_view line = out.substr(start, i - start);
    Check(line.size() <= 76, "lines of at most 76 characters", line);
    Check(line.empty() || (line.back() != ' ' && line.back() != '\t'),
          "no line ends in white space", line);
    start = i + 2;
    ++i;
  }
}

}  // namespace
}  // namespace quillo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace quillo;
  using namespace quillo::fuzz;
  FuzzedDataProvider data(bytes, size);
  std::vector<std::size_t> pieces;
  const std::size_t pieceCount = data.ConsumeIntegralInRange<std::size_t>(0, 16);
  for (std::size_t i = 0; i < pieceCount; ++i)
    pieces.push_back(data.ConsumeIntegralInRange<std::size_t>(0, 200));
  // A long run of one byte brings lines past 76 and 998 characters.
  std::string text;
  if (data.ConsumeBool()) text.assign(data.ConsumeIntegralInRange<std::size_t>(0, 1200), 'x');
  text += data.ConsumeRemainingBytesAsString();

  const std::string whole = EncodeQuotedPrintableBody(text);
  StringSink sink;
  QuotedPrintableBodyEncoder encoder(sink);
  BodyScan scan;
  std::size_t at = 0;
  for (std::size_t piece : pieces) {
    const std::string_view block = std::string_view(text).substr(std::min(at, text.size()), piece);
    encoder.Feed(block);
    scan.Feed(block);
    at += block.size();
  }
  encoder.Feed(std::string_view(text).substr(at));
  scan.Feed(std::string_view(text).substr(at));
  encoder.Finish();

  Check(sink.Text() == whole, "the encoding does not depend on the cuts", sink.Text());
  CheckShape(whole);
  Check(DecodeBody(whole) == WithCrLf(text), "decode(encode(x)) == x with CR LF line ends", whole);
  Check(scan.Result() == ScanBody(text), "the scan does not depend on the cuts");
  Check(scan.Result() == test::ReferenceBodyScan(text), "the scan agrees with the line list");
  return 0;
}
