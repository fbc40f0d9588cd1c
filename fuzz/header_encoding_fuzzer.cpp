// EncodeHeaderValue on arbitrary text, with either letter, with and without
// the address specials, and with the ISO-2022-JP conversion in front.
// Properties: every encoded word is at most 75 characters; the output outside
// the encoded words is exactly the plain words and the white space around
// them; decoding the encoded words of a run, with decoders written for the
// fuzz targets, gives back that run's bytes; whatever a reader would decode
// as an encoded word in the output is one of the encoder's own words.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// Where a reader would see an encoded word: "=?", a charset without "?", "?",
// B or Q, "?", then anything up to the first "?=" (npos when none follows).
// Returns npos when no such beginning starts at i.
std::size_t PrefixEndAt(std::string_view text, std::size_t i) {
  if (text.compare(i, 2, "=?") != 0) return std::string_view::npos;
  const std::size_t mark = text.find('?', i + 2);
  if (mark == std::string_view::npos || mark + 2 >= text.size()) return std::string_view::npos;
  const char letter = text[mark + 1];
  const bool bq = letter == 'B' || letter == 'b' || letter == 'Q' || letter == 'q';
  return bq && text[mark + 2] == '?' ? mark + 3 : std::string_view::npos;
}

struct Word {
  std::size_t lead, start, end;
  bool forced;
};

// The words of text, forced by a forcing character or by a look-alike: a
// whole one forces the words it touches; a beginning without its "?=" forces
// its words when a forced word starts after it.
std::vector<Word> Words(std::string_view text, std::string_view specials) {
  std::vector<Word> words;
  for (std::size_t i = 0; i < text.size();) {
    Word w{i, 0, 0, false};
    while (i < text.size() && IsSpace(text[i])) ++i;
    w.start = i;
    while (i < text.size() && !IsSpace(text[i])) w.forced = Forces(text[i++], specials) || w.forced;
    w.end = i;
    words.push_back(w);
  }
  auto force = [&](std::size_t from, std::size_t to) {
    for (Word& w : words) w.forced = w.forced || (w.end > from && w.start < to);
  };
  std::vector<std::pair<std::size_t, std::size_t>> open;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::size_t prefixEnd = PrefixEndAt(text, i);
    if (prefixEnd == std::string_view::npos) continue;
    const std::size_t close = text.find("?=", prefixEnd);
    if (close == std::string_view::npos)
      open.push_back({i, prefixEnd});
    else
      force(i, close + 2);
  }
  for (const auto& [begin, prefixEnd] : open) {
    bool later = false;
    for (const Word& w : words) later = later || (w.forced && w.start >= prefixEnd);
    if (later) force(begin, prefixEnd);
  }
  return words;
}

// The value cut into plain stretches and runs: a run starts at a forced word
// and takes the forced words directly after it, with the white space between
// them.
std::vector<Segment> Segments(std::string_view text, std::string_view specials) {
  std::vector<Segment> segments;
  auto add = [&](bool encoded, std::string_view bytes) {
    if (bytes.empty()) return;
    if (segments.empty() || segments.back().encoded != encoded) segments.push_back({encoded, ""});
    segments.back().bytes += bytes;
  };
  std::size_t runStart = std::string_view::npos;
  for (const Word& w : Words(text, specials)) {
    const std::size_t leadStart = w.lead, wordStart = w.start, i = w.end;
    if (w.forced) {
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

  // Scanning as a reader does, from one look-alike's end to the next; only
  // the letters B and Q make words a reader decodes and so steps over.
  const bool readersDecode = letter == 'B' || letter == 'Q' || letter == 'q';
  for (std::size_t i = 0; readersDecode && i < out.size();) {
    const std::size_t prefixEnd = PrefixEndAt(out, i);
    const std::size_t close =
        prefixEnd == std::string_view::npos ? prefixEnd : out.find("?=", prefixEnd);
    if (close == std::string_view::npos) {
      ++i;
      continue;
    }
    Check(out.compare(i, begin.size(), begin) == 0, "a reader decodes only the encoder's words",
          std::string_view(out).substr(i, close + 2 - i));
    i = close + 2;
  }
  return 0;
}
