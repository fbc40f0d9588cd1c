// EncodeHeaderValue on arbitrary text, with either letter, with and without
// the address specials, and with the ISO-2022-JP conversion in front.
// Properties: every encoded word is at most 75 characters; the output outside
// the encoded words is exactly the plain words and the white space around
// them; decoding the encoded words of a run, with decoders written for the
// fuzz targets, gives back that run's bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "message/header_encoding.h"
#include "reference_decoders.h"

namespace quillo::fuzz {
namespace {

constexpr std::size_t kMaxEncodedWord = 75;

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool Forces(char c, std::string_view specials) {
  const auto b = static_cast<unsigned char>(c);
  return b < 32 || b > 126 || specials.find(c) != std::string_view::npos;
}

// One stretch of the expected output: plain text as it stands, or a run of
// bytes that must come out as encoded words.
struct Segment {
  bool encoded;
  std::string bytes;
};

// The value cut into plain stretches and runs: a run starts at a word that
// holds a forcing character and takes the words directly after it that hold
// one too, with the white space between them.
std::vector<Segment> Segments(std::string_view text, std::string_view specials) {
  std::vector<Segment> segments;
  auto add = [&](bool encoded, std::string_view bytes) {
    if (bytes.empty()) return;
    if (segments.empty() || segments.back().encoded != encoded) segments.push_back({encoded, ""});
    segments.back().bytes += bytes;
  };
  std::size_t i = 0;
  std::size_t runStart = std::string_view::npos;
  while (i < text.size()) {
    const std::size_t leadStart = i;
    while (i < text.size() && IsSpace(text[i])) ++i;
    const std::size_t wordStart = i;
    bool forced = false;
    while (i < text.size() && !IsSpace(text[i])) forced = Forces(text[i++], specials) || forced;
    if (forced) {
      if (runStart == std::string_view::npos) {
        add(false, text.substr(leadStart, wordStart - leadStart));
        runStart = wordStart;
      }
      continue;
    }
    if (runStart != std::string_view::npos) {
      add(true, text.substr(runStart, leadStart - runStart));
      runStart = std::string_view::npos;
    }
    add(false, text.substr(leadStart, i - leadStart));
  }
  if (runStart != std::string_view::npos) add(true, text.substr(runStart));
  return segments;
}

// The bytes of a Q word's text: "_" a blank, "=XX" a byte, else the character.
std::optional<std::string> DecodeQ(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_') {
      bytes += ' ';
    } else if (text[i] == '=') {
      const std::optional<char> byte = HexEscape(text, i);
      if (!byte) return std::nullopt;
      bytes += *byte;
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return bytes;
}

// Reads the encoded words of one run from out at position at: Begin, text,
// "?=", separated by CR LF TAB, until they have given back the run's bytes.
void CheckRun(std::string_view out, std::size_t& at, std::string_view run, std::string_view begin,
              bool qWords) {
  std::string decoded;
  for (bool first = true; decoded.size() < run.size(); first = false) {
    if (!first) {
      Check(out.substr(at, 3) == "\r\n\t", "encoded words of a run are separated by CR LF TAB",
            out.substr(at));
      at += 3;
    }
    Check(out.substr(at, begin.size()) == begin, "an encoded word starts with its Begin",
          out.substr(at));
    const std::size_t end = out.find("?=", at + begin.size());
    Check(end != std::string_view::npos, "an encoded word ends with ?=", out.substr(at));
    Check(end + 2 - at <= kMaxEncodedWord, "an encoded word holds at most 75 characters",
          out.substr(at, end + 2 - at));
    const std::string_view text = out.substr(at + begin.size(), end - at - begin.size());
    Check(!text.empty(), "an encoded word is not empty", out.substr(at));
    std::optional<std::string> bytes = qWords ? DecodeQ(text) : DecodeBase64(text);
    Check(bytes.has_value(), "an encoded word decodes", text);
    decoded += *bytes;
    at = end + 2;
  }
  Check(decoded == run, "the encoded words give back the run's bytes", decoded);
}

constexpr std::array<std::string_view, 4> kCharsets = {"ISO-8859-1", "UTF-8", "ISO-2022-JP",
                                                       "windows-1252"};
constexpr std::string_view kLetters = "BQq8X";

}  // namespace
}  // namespace quillo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace quillo;
  using namespace quillo::fuzz;
  FuzzedDataProvider data(bytes, size);
  const char letter = kLetters[data.ConsumeIntegralInRange<std::size_t>(0, kLetters.size() - 1)];
  const std::string_view charset =
      kCharsets[data.ConsumeIntegralInRange<std::size_t>(0, kCharsets.size() - 1)];
  const std::string_view specials = data.ConsumeBool() ? kAddressSpecials : std::string_view();
  const HeaderTransfer transfer =
      data.ConsumeBool() ? HeaderTransfer::iso2022jp : HeaderTransfer::bit8;
  const std::string text = data.ConsumeRemainingBytesAsString();

  const std::string out = EncodeHeaderValue(text, specials, letter, transfer, charset);
  const std::string source =
      transfer == HeaderTransfer::iso2022jp ? ConvertToIso2022Jp(text) : text;
  if (letter == '8') {
    Check(out == source, "letter 8 leaves the text as it is", out);
    return 0;
  }

  const std::string begin = "=?" + std::string(charset) + "?" + std::string(1, letter) + "?";
  std::size_t at = 0;
  for (const Segment& segment : Segments(source, specials)) {
    if (segment.encoded) {
      CheckRun(out, at, segment.bytes, begin, letter == 'Q' || letter == 'q');
    } else {
      Check(out.compare(at, segment.bytes.size(), segment.bytes) == 0,
            "plain words and white space stand as they are", std::string_view(out).substr(at));
      at += segment.bytes.size();
    }
  }
  Check(at == out.size(), "nothing follows the last word", std::string_view(out).substr(at));
  return 0;
}
