// Runs a Python script once over a batch of byte strings, for checks against an
// independent implementation (Python's email package). Inputs and outputs
// travel as one hex line each.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace quillo::testing {

inline std::string Hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

inline std::string FindPython() {
  for (const char* candidate : {"/usr/bin/python3", "/usr/local/bin/python3"}) {
    if (std::filesystem::exists(candidate)) return candidate;
  }
  return std::system("python3 -c '' >/dev/null 2>&1") == 0 ? "python3" : "";
}

// Feeds each input to the script as a hex line on standard input and returns
// the script's output lines, one per input. Fails the test when Python is
// missing or the script fails.
inline std::vector<std::string> RunPython(std::string_view script,
                                          const std::vector<std::string>& inputs) {
  const std::string python = FindPython();
  if (python.empty()) {
    ADD_FAILURE() << "python3 is needed for the independent check";
    return std::vector<std::string>(inputs.size());
  }
  const auto dir = std::filesystem::temp_directory_path();
  const std::string stem = "quillo_py_" + std::to_string(::getpid());
  const auto scriptPath = dir / (stem + ".py");
  const auto inputPath = dir / (stem + ".in");
  std::ofstream(scriptPath) << script;
  {
    std::ofstream in(inputPath);
    for (const auto& s : inputs) in << Hex(s) << "\n";
  }
  const std::string command = python + " " + scriptPath.string() + " < " + inputPath.string();
  std::vector<std::string> outputs;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::string line;
    for (int ch; (ch = std::fgetc(pipe)) != EOF;) {
      if (ch == '\n') {
        outputs.push_back(line);
        line.clear();
      } else {
        line += static_cast<char>(ch);
      }
    }
    EXPECT_EQ(::pclose(pipe), 0) << "python failed";
  }
  std::filesystem::remove(scriptPath);
  std::filesystem::remove(inputPath);
  EXPECT_EQ(outputs.size(), inputs.size());
  outputs.resize(inputs.size());
  return outputs;
}

}  // namespace quillo::testing
