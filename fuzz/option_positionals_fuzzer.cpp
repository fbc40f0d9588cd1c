// The command line as typed: arguments picked from the option names (long
// and short, with glued values, grouped flags), option values, "--", "-",
// unknown options and arbitrary text. Property: FindFirstPositional, which
// finds USER and PASSWORD to wipe when the parse fails, finds the positionals
// where ParseCommandLine does for every line the parse accepts, and a place
// within the line for every line it refuses; an accepted line behind an
// unknown option, or behind a known one with a value of any form, is refused
// or not, but its positionals are found where they were, moved by the
// arguments put in front.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/app_errors.h"
#include "app/options.h"
#include "fuzz_check.h"

namespace quillo::fuzz {
namespace {

const char* const kValues[] = {"25",      "587",         "0",     "login",    "plain", "x@y.test",
                               "mx.test", "Subject: hi", "-",     "--",       "",      "/dev/null",
                               "30",      "-v",          "--tls", "AA:BB:CC", "a b"};

std::string Pick(FuzzedDataProvider& data, const std::vector<std::string>& names) {
  switch (data.ConsumeIntegralInRange(0, 9)) {
    case 0:
      return "--";
    case 1:
      return data.PickValueInArray(kValues);
    case 2:
      return "--unknown-option";
    case 3:
      return "-" + data.ConsumeRandomLengthString(4);
    case 4:
      return data.ConsumeRandomLengthString(16);
    case 5:
      // A name with a glued value: "--port=25", "-p25".
      return names[data.ConsumeIntegralInRange<std::size_t>(0, names.size() - 1)] +
             (data.ConsumeBool() ? "=" : "") + data.PickValueInArray(kValues);
    default:
      return names[data.ConsumeIntegralInRange<std::size_t>(0, names.size() - 1)];
  }
}

}  // namespace
}  // namespace quillo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace quillo;
  using namespace quillo::fuzz;
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    std::string flags = "-";
    for (const OptionRow& row : OptionTable()) {
      all.push_back("--" + std::string(row.longName));
      if (row.shortName != '\0') {
        all.push_back(std::string("-") + row.shortName);
        if (row.valueName.empty()) flags += row.shortName;
      }
    }
    all.push_back(flags);  // every short flag in one group
    return all;
  }();
  FuzzedDataProvider data(bytes, size);
  std::vector<std::string> arguments(data.ConsumeIntegralInRange(0, 12));
  for (std::string& argument : arguments) argument = Pick(data, names);

  // Arguments to put in front of an accepted line.
  std::vector<std::string> front;
  switch (data.ConsumeIntegralInRange(0, 2)) {
    case 0:
      front = {"--unknown-option"};
      break;
    case 1:
      front = {"-" + std::string(1, data.ConsumeIntegralInRange('A', 'Z'))};
      break;
    default:
      for (const OptionRow& row : OptionTable()) {
        if (row.valueName.empty() || !data.ConsumeBool()) continue;
        front = {"--" + std::string(row.longName), data.ConsumeRandomLengthString(8)};
        break;
      }
      if (front.empty()) front = {"--port", "25"};
      break;
  }

  const std::size_t found = FindFirstPositional(arguments);
  std::size_t first = 0;
  try {
    first = ParseCommandLine(arguments).firstPositional;
  } catch (const UsageError&) {
    Check(found <= arguments.size(), "a refused line's positionals lie within it");
    return 0;
  }
  Check(found == first, "the positionals are where the parse finds them",
        std::to_string(found) + " against " + std::to_string(first));
  std::vector<std::string> longer = front;
  longer.insert(longer.end(), arguments.begin(), arguments.end());
  Check(FindFirstPositional(longer) == front.size() + first,
        "arguments in front move the positionals by their number", front.front());
  return 0;
}
