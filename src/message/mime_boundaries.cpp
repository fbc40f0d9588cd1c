#include "message/mime_boundaries.h"

#include <sys/random.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

#include "message/body_plan.h"
#include "message/body_scan.h"
#include "message/message.h"
#include "util/errors.h"

namespace quillo {
namespace {

std::string RandomBoundary(const RandomSource& random, std::string_view kind) {
  static constexpr char kBase32[] = "abcdefghijklmnopqrstuvwxyz234567";
  unsigned char bytes[kBoundaryRandomChars];
  random(bytes, sizeof bytes);
  std::string boundary(kBoundaryStart);
  boundary += kind;
  for (unsigned char byte : bytes) boundary += kBase32[byte & 31];
  return boundary;
}

bool BeginsWithBoundary(std::string_view line, const MimeBoundaries& boundaries) {
  if (!line.starts_with("--")) return false;
  line.remove_prefix(2);
  return line.starts_with(boundaries.mixed) || line.starts_with(boundaries.related) ||
         line.starts_with(boundaries.alternative);
}

bool AnyBeginsWithBoundary(const std::vector<std::string>& lines,
                           const MimeBoundaries& boundaries) {
  for (const std::string& line : lines) {
    if (BeginsWithBoundary(line, boundaries)) return true;
  }
  return false;
}

// A scan that keeps the lines beginning with one of the boundaries.
BodyScan ScanFor(const MimeBoundaries& boundaries) {
  return BodyScan(
      {"--" + boundaries.mixed, "--" + boundaries.related, "--" + boundaries.alternative});
}

template <class Lines>
void ScanLines(BodyScan& scan, const Lines& lines) {
  for (std::string_view line : lines) {
    scan.Feed(line);
    scan.Feed("\r\n");
  }
}

// Whether a line of the message's own texts (all but a BodySource) begins
// with one of the boundaries.
bool TextsHoldBoundary(const Message& message, const MimeBoundaries& boundaries) {
  BodyScan scan = ScanFor(boundaries);
  if (message.BodySource() == nullptr) ScanLines(scan, message.Body());
  const MessageParts& parts = message.Parts();
  for (std::size_t i = 0; i < parts.Count(); ++i) {
    const MessagePart& part = parts.Items(i);
    ScanLines(scan, part.PartHeaders().Lines());
    ScanLines(scan, part.ExtraHeaders().Lines());
    if (const auto* text = dynamic_cast<const TextPart*>(&part)) ScanLines(scan, text->Body());
  }
  return !scan.Result().boundaryLines.empty();
}

// The same for the lines of a BodySource, read once more: the first scan met
// too many candidates to keep them all.
bool SourceHoldsBoundary(LineSource& source, const MimeBoundaries& boundaries) {
  BodyScan scan = ScanFor(boundaries);
  source.Rewind();
  for (std::string_view block = source.NextBlock(); !block.empty(); block = source.NextBlock()) {
    scan.Feed(block);
  }
  source.Rewind();
  return !scan.Result().boundaryLines.empty();
}

}  // namespace

void SystemRandomBytes(unsigned char* bytes, std::size_t count) {
  std::size_t filled = 0;
  while (filled < count) {
    const ssize_t got = ::getrandom(bytes + filled, count - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw RandomSourceError();
    }
    filled += static_cast<std::size_t>(got);
  }
}

MimeBoundaries ChooseBoundaries(const RandomSource& random,
                                const std::function<bool(const MimeBoundaries&)>& taken) {
  for (;;) {
    // The kinds differ before the random part, so no boundary begins another.
    MimeBoundaries boundaries{RandomBoundary(random, "mix_"), RandomBoundary(random, "rel_"),
                              RandomBoundary(random, "alt_")};
    if (!taken(boundaries)) return boundaries;
  }
}

MimeBoundaries ChooseMessageBoundaries(const Message& message, const RandomSource& random) {
  // The texts read while the message is written, each with what one pass found.
  struct SourceText {
    LineSource* source;
    BodyScanResult scan;
  };
  std::vector<SourceText> sources;
  const auto add = [&](LineSource* source, const std::optional<BodyScanResult>& given) {
    if (source != nullptr) sources.push_back({source, given ? *given : ScanLineSource(*source)});
  };
  add(message.BodySource(), message.BodySourceScan());
  add(message.HtmlSource(), message.HtmlSourceScan());
  return ChooseBoundaries(random, [&](const MimeBoundaries& boundaries) {
    if (TextsHoldBoundary(message, boundaries)) return true;
    for (const SourceText& text : sources) {
      if (AnyBeginsWithBoundary(text.scan.boundaryLines, boundaries)) return true;
      if (text.scan.boundaryLinesOverflow && SourceHoldsBoundary(*text.source, boundaries)) {
        return true;
      }
    }
    return false;
  });
}

}  // namespace quillo
