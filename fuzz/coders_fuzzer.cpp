// Content encoders: base64, UUE, XXE and quoted-printable of arbitrary bytes,
// whole or in the line-sized pieces the attachment encoders ask for, decoded
// again by decoders written from the published alphabets and rules.
// Properties: decode(encode(x)) == x; each piece consumes exactly the bytes it
// was asked for; a limited count that is not a multiple of 3 fails before
// reading; a quoted-printable line holds at most 75 characters; the output
// holds only ASCII.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "coders/base64_encoder.h"
#include "coders/quoted_printable_encoder.h"
#include "coders/uu_encoder.h"
#include "fuzz_check.h"
#include "reference_decoders.h"
#include "util/errors.h"
#include "util/stream.h"

namespace quillo::fuzz {
namespace {

// UUE and XXE: the length character gives the byte count modulo 64, and the
// text length leaves three candidates that differ modulo 64.
std::optional<std::string> DecodeLengthPrefixed(std::string_view text, std::string_view alphabet) {
  if (text.empty()) return std::nullopt;
  const int length = ValuesOf(alphabet)[static_cast<unsigned char>(text[0])];
  const std::string_view body = text.substr(1);
  if (length < 0 || body.size() % 4 != 0) return std::nullopt;
  const std::size_t whole = body.size() / 4 * 3;
  for (std::size_t count = whole >= 2 ? whole - 2 : 0; count <= whole; ++count) {
    if (count % 64 == static_cast<std::size_t>(length)) {
      return Decode3to4(body, alphabet, count);
    }
  }
  return std::nullopt;
}

// Quoted-printable: "=" CR LF is a soft break, "=" and two upper-case hex
// digits one byte, and every other character itself.
std::optional<std::string> DecodeQuotedPrintable(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=') {
      bytes += text[i];
      continue;
    }
    if (text.substr(i + 1, 2) == "\r\n") {
      i += 2;
      continue;
    }
    // Only the soft break after the very last line loses its CR LF.
    if (i + 1 == text.size()) continue;
    const std::optional<char> byte = HexEscape(text, i);
    if (!byte) return std::nullopt;
    bytes += *byte;
    i += 2;
  }
  return bytes;
}

// Soft breaks keep every line, from one CR or LF to the next, within 75
// characters, its "=" included.
void CheckLineLengths(std::string_view text) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\r' && text[i] != '\n') continue;
    Check(i - start <= 75, "quoted-printable line within 75 characters", text.substr(start));
    start = i + 1;
  }
}

void CheckAscii(std::string_view text) {
  for (char c : text) Check(static_cast<unsigned char>(c) < 128, "encoder output is ASCII", text);
}

enum class Kind { kBase64, kUU, kXX, kQuotedPrintable };

std::unique_ptr<Encoder> MakeEncoder(Kind kind) {
  switch (kind) {
    case Kind::kBase64:
      return std::make_unique<Base64Encoder>();
    case Kind::kUU:
      return std::make_unique<UUEncoder>();
    case Kind::kXX:
      return std::make_unique<XXEncoder>();
    case Kind::kQuotedPrintable:
      break;
  }
  return std::make_unique<QuotedPrintableEncoder>();
}

std::optional<std::string> Decode(Kind kind, std::string_view text) {
  switch (kind) {
    case Kind::kBase64:
      return DecodeBase64(text);
    case Kind::kUU:
      return DecodeLengthPrefixed(text, kReferenceUU);
    case Kind::kXX:
      return DecodeLengthPrefixed(text, kReferenceXX);
    case Kind::kQuotedPrintable:
      break;
  }
  CheckLineLengths(text);
  return DecodeQuotedPrintable(text);
}

// Encodes the input in pieces of pieceSize bytes (all at once for
// kEncodeAll), decoding and comparing every piece. A piece of 0 bytes is
// encoded once and the rest then all at once.
void RoundTrip(Kind kind, std::string_view input, int64_t pieceSize) {
  std::unique_ptr<Encoder> encoder = MakeEncoder(kind);
  ReadMemoryStream stream(input);
  std::string decoded;
  for (bool first = true; first || stream.Position() < static_cast<int64_t>(input.size());
       first = false) {
    const int64_t count = pieceSize == 0 && !first ? Encoder::kEncodeAll : pieceSize;
    const int64_t before = stream.Position();
    const std::string text = encoder->Encode(stream, count);
    const int64_t left = static_cast<int64_t>(input.size()) - before;
    Check(stream.Position() - before == std::min(count, left),
          "a piece consumes the bytes asked for");
    CheckAscii(text);
    std::optional<std::string> piece = Decode(kind, text);
    Check(piece.has_value(), "encoder output decodes", text);
    decoded += *piece;
  }
  Check(decoded == input, "decode(encode(x)) == x", decoded);
}

}  // namespace
}  // namespace quillo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace quillo;
  using namespace quillo::fuzz;
  FuzzedDataProvider data(bytes, size);
  const auto kind = static_cast<Kind>(data.ConsumeIntegralInRange(0, 3));
  const bool inPieces = data.ConsumeBool();
  int64_t pieceSize = data.ConsumeIntegralInRange<int64_t>(0, 100);
  // Quoted-printable reads blocks of kBlockSize bytes and treats a blank at
  // the end of one specially: a filler can bring the input up to that edge.
  std::string input;
  if (data.ConsumeBool()) {
    const std::size_t shortOfBlock = data.ConsumeIntegralInRange<std::size_t>(0, 80);
    input.assign(QuotedPrintableEncoder::kBlockSize - shortOfBlock, data.ConsumeIntegral<char>());
  }
  input += data.ConsumeRemainingBytesAsString();

  if (!inPieces) {
    RoundTrip(kind, input, Encoder::kEncodeAll);
    return 0;
  }
  if (kind != Kind::kQuotedPrintable && pieceSize % 3 != 0) {
    // An uneven limited count fails before anything is read.
    std::unique_ptr<Encoder> encoder = MakeEncoder(kind);
    ReadMemoryStream stream(input);
    bool failed = false;
    try {
      encoder->Encode(stream, pieceSize);
    } catch (const MailError&) {
      failed = true;
    }
    Check(failed && stream.Position() == 0, "an uneven count fails before reading");
    pieceSize -= pieceSize % 3;
  }
  RoundTrip(kind, input, pieceSize);
  return 0;
}
