// Content encoders in MB/s of input: base64 of a whole buffer and line by
// line as attachments are written, quoted-printable of text lines, and the
// streaming quoted-printable of a body in blocks, with the body scan that
// decides whether a body needs it.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_fixtures.h"
#include "coders/base64_encoder.h"
#include "coders/quoted_printable_body_encoder.h"
#include "coders/quoted_printable_encoder.h"
#include "message/body_scan.h"
#include "util/byte_sink.h"
#include "util/stream.h"

namespace quillo::bench {
namespace {

constexpr std::size_t kInputSize = 1 << 20;

void Base64Whole(benchmark::State& state) {
  const std::string input = BinaryText(kInputSize);
  Base64Encoder encoder;
  for (auto _ : state) benchmark::DoNotOptimize(encoder.Encode(input));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(Base64Whole)->Unit(benchmark::kMicrosecond);

// 57 input bytes per call: one 76-character body line of an attachment.
void Base64AttachmentLines(benchmark::State& state) {
  const std::string input = BinaryText(kInputSize - kInputSize % 57);
  Base64Encoder encoder;
  for (auto _ : state) {
    ReadMemoryStream stream(input);
    for (std::size_t done = 0; done < input.size(); done += 57) {
      benchmark::DoNotOptimize(encoder.Encode(stream, 57));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(Base64AttachmentLines)->Unit(benchmark::kMicrosecond);

// Mostly ASCII text with a byte in eight from the whole range.
void QuotedPrintableText(benchmark::State& state) {
  const std::string input = BinaryText(kInputSize);
  QuotedPrintableEncoder encoder;
  for (auto _ : state) benchmark::DoNotOptimize(encoder.Encode(input));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(QuotedPrintableText)->Unit(benchmark::kMicrosecond);

// Plain body text, line by line, as a text part is written.
void QuotedPrintableLines(benchmark::State& state) {
  const std::string text = BodyText(kInputSize);
  QuotedPrintableEncoder encoder;
  std::string line;
  for (auto _ : state) {
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      line.assign(text, at, end - at).append("\r\n");
      benchmark::DoNotOptimize(encoder.Encode(line));
      at = end + 1;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(QuotedPrintableLines)->Unit(benchmark::kMicrosecond);

// A body in 64 KiB blocks: plain text (0) or bytes of the whole range (1).
std::string BodyInput(const benchmark::State& state) {
  return state.range(0) == 0 ? BodyText(kInputSize) : BinaryText(kInputSize);
}

void QuotedPrintableBody(benchmark::State& state) {
  const std::string input = BodyInput(state);
  CountingSink sink;
  QuotedPrintableBodyEncoder encoder(sink);
  for (auto _ : state) {
    for (std::size_t at = 0; at < input.size(); at += 65536)
      encoder.Feed(std::string_view(input).substr(at, 65536));
    encoder.Finish();
  }
  benchmark::DoNotOptimize(sink.Count());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(QuotedPrintableBody)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void ScanBodyBlocks(benchmark::State& state) {
  const std::string input = BodyInput(state);
  for (auto _ : state) {
    BodyScan scan;
    for (std::size_t at = 0; at < input.size(); at += 65536)
      scan.Feed(std::string_view(input).substr(at, 65536));
    benchmark::DoNotOptimize(scan.Result());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(ScanBodyBlocks)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quillo::bench
