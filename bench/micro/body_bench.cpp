// The per-byte work of a large plain body: cutting the body file into lines
// and the dot-stuffing writer that turns lines into DATA bytes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "app/body_file.h"
#include "bench_fixtures.h"
#include "message/dot_stuffing_writer.h"
#include "message/message_client.h"

namespace quillo::bench {
namespace {

constexpr std::size_t kBodySize = 8 << 20;

bool WithDots(const benchmark::State& state) {
  return state.range(0) != 0;
}

// The whole body file cut into a LineList in memory (ReadBodyFile without the read).
void SplitBody(benchmark::State& state) {
  const std::string text = BodyText(kBodySize, WithDots(state));
  for (auto _ : state) {
    state.PauseTiming();
    std::string bytes = text;
    state.ResumeTiming();
    LineList lines = SplitBodyText(std::move(bytes));
    benchmark::DoNotOptimize(lines.Count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(SplitBody)->ArgName("dots")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A body file in the temporary directory for as long as the object lives.
class BodyFileOnDisk {
 public:
  explicit BodyFileOnDisk(const std::string& text) {
    const int fd = mkstemp(path_);
    if (fd >= 0) close(fd);
    std::ofstream(path_, std::ios::binary) << text;
  }
  ~BodyFileOnDisk() { std::remove(path_); }
  std::string Path() const { return path_; }

 private:
  char path_[32] = "/tmp/quillo-bench-XXXXXX";
};

// The body file read block by block as the program sends it (page cache).
void ReadBodyBlocks(benchmark::State& state) {
  const std::string text = BodyText(kBodySize);
  const BodyFileOnDisk file(text);
  const auto blockSize = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    std::unique_ptr<LineSource> source = OpenBodyFile(file.Path(), blockSize);
    std::size_t total = 0;
    for (std::string_view block = source->NextBlock(); !block.empty();
         block = source->NextBlock()) {
      total += block.size();
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ReadBodyBlocks)
    ->ArgName("block")
    ->Arg(16 << 10)
    ->Arg(kBodyFileBlockSize)
    ->Arg(256 << 10)
    ->Unit(benchmark::kMillisecond);

// Body lines held in a LineList, one WriteLine each (a library caller's Body).
void StuffLines(benchmark::State& state) {
  const LineList lines = SplitBodyText(BodyText(kBodySize, WithDots(state)));
  DiscardingSink sink;
  for (auto _ : state) {
    DotStuffingWriter writer(sink, MessageClient::kDefaultBlockSize);
    writer.WriteLines(lines);
    writer.Finish(".\r\n");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
}
BENCHMARK(StuffLines)->ArgName("dots")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Blocks of whole lines as the body file gives them (the program's path).
void StuffLineBlocks(benchmark::State& state) {
  const std::string text = BodyText(kBodySize, WithDots(state));
  DiscardingSink sink;
  for (auto _ : state) {
    DotStuffingWriter writer(sink, MessageClient::kDefaultBlockSize);
    std::size_t at = 0;
    while (at < text.size()) {
      // Cut behind the last line end of each 64 KiB, as the body file does.
      const std::size_t end = text.rfind('\n', at + kBodyFileBlockSize - 1) + 1;
      writer.WriteLineBlock(std::string_view(text).substr(at, end - at));
      at = end;
    }
    writer.Finish(".\r\n");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(StuffLineBlocks)->ArgName("dots")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillo::bench
