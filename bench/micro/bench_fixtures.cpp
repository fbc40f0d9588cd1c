/*
 * Builds repeatable benchmark inputs from fixed-seed Mersenne Twisters: BodyText joins table words
 * into LF lines until size is reached, and BinaryText draws mostly printable bytes.
 */
#include "bench_fixtures.h"

#include <random>
#include <string_view>

namespace quillo::bench {
namespace {

constexpr std::string_view kWords[] = {
    "the",     "of",      "and",    "message", "server",  "client", "mail",     "header",
    "body",    "line",    "report", "project", "meeting", "Monday", "schedule", "regards",
    "address", "network", "queue",  "domain",  "please",  "update", "notes",    "agenda"};

}  // namespace

std::string BodyText(std::size_t size, bool dots) {
  // A fixed seed gives the same text for the same arguments on every call.
  std::mt19937 random(20240611);
  std::string text;
  text.reserve(size + 100);
  std::string line;
  for (std::size_t index = 0; text.size() < size; ++index) {
    line.clear();
    if (dots && index % 150 == 0) {
      line = ".";
    } else {
      // Each line is 60 to 80 characters: 60 plus a remainder from 0 to 20.
      const std::size_t want = 60 + random() % 21;
      while (line.size() < want) line.append(kWords[random() % std::size(kWords)]).append(" ");
      line.resize(want);
      if (dots && index % 3 == 0) line[0] = '.';
    }
    text.append(line).append("\n");
  }
  // Cuts the last line short so the text is exactly size bytes, then forces its final byte to LF.
  text.resize(size);
  if (!text.empty()) text.back() = '\n';
  return text;
}

std::string BinaryText(std::size_t size) {
  std::mt19937 random(20240612);
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    // Mostly printable ASCII, one byte in eight from the whole range.
    text[i] = static_cast<char>(random() % 8 == 0 ? random() % 256 : 32 + random() % 95);
    // Bytes 71, 143 and so on become LF, overwriting the drawn byte.
    if (i % 72 == 71) text[i] = '\n';
  }
  return text;
}

}  // namespace quillo::bench
