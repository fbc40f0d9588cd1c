// Header folding: HeaderList::SetHeader of long values, which WrapHeaderText
// cuts into continuation lines.
#include <benchmark/benchmark.h>

#include <string>

#include "message/header_list.h"

namespace quillo::bench {
namespace {

// A recipient list of count addresses, the usual long header.
std::string AddressListValue(int count) {
  std::string value;
  for (int i = 0; i < count; ++i) {
    if (i > 0) value += ", ";
    value += "\"Recipient " + std::to_string(i) + "\" <recipient" + std::to_string(i) +
             "@mail.example.org>";
  }
  return value;
}

void SetLongHeader(benchmark::State& state) {
  const std::string value = AddressListValue(static_cast<int>(state.range(0)));
  HeaderList headers;
  headers.Add("Subject: folding");
  for (auto _ : state) {
    headers.SetHeader("To", value);
    benchmark::DoNotOptimize(headers.Count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * value.size()));
}
BENCHMARK(SetLongHeader)->ArgName("addresses")->Arg(10)->Arg(100)->Arg(1000);

// A value without blanks or commas: no cut point, one long line.
void SetUnbreakableHeader(benchmark::State& state) {
  const std::string value(static_cast<std::size_t>(state.range(0)), 'x');
  HeaderList headers;
  for (auto _ : state) {
    headers.SetHeader("X-Token", value);
    benchmark::DoNotOptimize(headers.Count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * value.size()));
}
BENCHMARK(SetUnbreakableHeader)->ArgName("bytes")->Arg(1000)->Arg(100000);

}  // namespace
}  // namespace quillo::bench
