// Compares the encoders with Python's base64, binascii and quopri modules.
// Each check runs one Python process over a whole batch of cases.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "coders/base64_encoder.h"
#include "coders/quoted_printable_body_encoder.h"
#include "coders/quoted_printable_encoder.h"
#include "coders/uu_encoder.h"
#include "support/python_runner.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

// QUILLO_TEST_SOURCE_DIR wins. Otherwise the script is looked for beside this source file as named
// by __FILE__, which works only when the source tree is at that path.
std::string ScriptPath() {
  if (const char* root = std::getenv("QUILLO_TEST_SOURCE_DIR"))
    return (fs::path(root) / "tests" / "coders" / "reference_codecs.py").string();
  return (fs::path(__FILE__).parent_path() / "reference_codecs.py").string();
}

std::string Interpreter() {
  // Falls back to a bare name when /usr/bin/python3 is not executable, so the shell looks it up on
  // PATH.
  return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// A directory for one batch file, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "quillo-coders-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place. On failure path_ stays empty, which RunReference
    // checks before using it.
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    // Errors from removal go to an error_code, so the destructor never throws.
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// Runs the reference script in mode over cases and returns its output lines,
// one per case. Fails the test when Python is missing or the script fails.
std::vector<std::string> RunReference(const std::string& mode,
                                      const std::vector<std::string>& cases) {
  TempDir dir;
  if (dir.Path().empty()) {
    ADD_FAILURE() << "cannot create a temporary directory";
    return {};
  }
  fs::path file = dir.Path() / "cases.bin";
  {
    std::ofstream out(file, std::ios::binary);
    // Each case is its decimal length, a newline, then its raw bytes. The length, not a delimiter,
    // ends a case, so cases may hold newlines and NUL bytes.
    for (const auto& c : cases) out << c.size() << '\n' << c;
  }
  std::string command =
      "'" + Interpreter() + "' '" + ScriptPath() + "' " + mode + " '" + file.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot start " << command;
    return {};
  }
  std::string output;
  char buffer[65536];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  int status = pclose(pipe);
  if (status != 0) {
    ADD_FAILURE() << "reference run failed (status " << status << "): " << command
                  << (WIFEXITED(status) && WEXITSTATUS(status) == 127
                          ? "\npython3 is required for these checks; install it"
                          : "");
    return {};
  }
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Only text ended by '\n' becomes a line; anything after the last newline is dropped. Empty
  // lines are kept, so an empty case still yields one line.
  for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(output.substr(start, end - start));
  EXPECT_EQ(lines.size(), cases.size()) << "reference output lines";
  return lines;
}

std::string RandomBytes(std::mt19937& rng, std::size_t length) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::string out(length, '\0');
  for (char& c : out) c = static_cast<char>(byte(rng));
  return out;
}

using testing::Hex;

TEST(ReferenceCheck, Base64MatchesForEveryLengthAndForLinePieces) {
  std::mt19937 rng(57);
  std::vector<std::string> cases;
  // Lengths 0 to 300 cover every remainder modulo 3, so each padding form is compared.
  for (std::size_t length = 0; length <= 300; ++length) cases.push_back(RandomBytes(rng, length));
  std::vector<std::string> encoded;
  for (const auto& c : cases) encoded.push_back(EncodeOnce<Base64Encoder>(c));

  // 57-byte pieces of one larger input, as attachment lines are made.
  std::string large = RandomBytes(rng, 57 * 40 + 23);
  Base64Encoder encoder;
  ReadMemoryStream source(large);
  for (std::size_t offset = 0; offset < large.size(); offset += 57) {
    cases.push_back(large.substr(offset, 57));
    // Each Encode call reads at most 57 bytes from where the last one stopped. 57 * 40 + 23 bytes
    // give 40 full pieces and one of 23, and the stream must end at the input's size.
    encoded.push_back(encoder.Encode(source, 57));
  }
  EXPECT_EQ(source.Position(), static_cast<int64_t>(large.size()));

  std::vector<std::string> expected = RunReference("base64", cases);
  ASSERT_EQ(expected.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(encoded[i], expected[i]) << "case " << i << " of length " << cases[i].size();
    // Base64EncodeAppend must add after the existing "x" and leave it in place.
    std::string appended = "x";
    Base64EncodeAppend(appended, cases[i]);
    EXPECT_EQ(appended, "x" + expected[i]) << "case " << i;
  }
}

TEST(ReferenceCheck, UUAndXXMatchForEveryLineLength) {
  std::mt19937 rng(45);
  std::vector<std::string> cases;
  // Lengths 0 to 45 cover each uuencode line length up to the 45-byte maximum. Both random and
  // all-zero bytes are used.
  for (std::size_t length = 0; length <= 45; ++length) {
    cases.push_back(RandomBytes(rng, length));
    cases.push_back(std::string(length, '\0'));
  }
  std::vector<std::string> uu = RunReference("uu", cases);
  std::vector<std::string> xx = RunReference("xx", cases);
  ASSERT_EQ(uu.size(), cases.size());
  ASSERT_EQ(xx.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(EncodeOnce<UUEncoder>(cases[i]), uu[i]) << "case " << i;
    EXPECT_EQ(EncodeOnce<XXEncoder>(cases[i]), xx[i]) << "case " << i;
  }
}

// The reference reports each decoded case as one line in Hex form. Raw bytes could hold '\n' and
// split a case over several lines.
TEST(ReferenceCheck, QuotedPrintableDecodesBackToTheInput) {
  std::mt19937 rng(8192);
  static const char kSpecial[] = {'\r',   '\n',   '\t', ' ', '=', '\x80',
                                  '\xe9', '\xff', '\0', 'a', 'Z', '~'};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kSpecial - 1);
  std::uniform_int_distribution<std::size_t> length(0, 400);
  std::vector<std::string> inputs;
  auto special = [&](std::size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = kSpecial[pick(rng)];
    return s;
  };
  for (int i = 0; i < 400; ++i) inputs.push_back(special(length(rng)));
  for (int i = 0; i < 100; ++i) inputs.push_back(RandomBytes(rng, length(rng)));
  std::string all(256, '\0');
  for (int b = 0; b < 256; ++b) all[b] = static_cast<char>(b);
  inputs.push_back(all);
  // Blanks and line breaks on both sides of the block boundaries.
  constexpr std::size_t kBlock = QuotedPrintableEncoder::kBlockSize;
  for (const char* probe : {" \r\n", "\t\n", " \r", "\r\n", " x", "==", "\xe9 \r\n"}) {
    // A probe starting at kBlock - 2, kBlock - 1 or kBlock sits across or right at the first
    // boundary, and 2 * kBlock - 1 at the second. Each probe is tried both at the input's end and
    // with 100 more bytes after it.
    for (std::size_t at : {kBlock - 2, kBlock - 1, kBlock, 2 * kBlock - 1}) {
      std::string s = special(at);
      s += probe;
      inputs.push_back(s);
      inputs.push_back(s + special(100));
    }
  }
  // 3 * 8192 + 17 bytes cross three boundaries with a short last block.
  inputs.push_back(special(3 * kBlock + 17));

  std::vector<std::string> encoded;
  for (const auto& s : inputs) encoded.push_back(EncodeOnce<QuotedPrintableEncoder>(s));
  std::vector<std::string> decoded = RunReference("qpdecode", encoded);
  ASSERT_EQ(decoded.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i)
    EXPECT_EQ(decoded[i], Hex(inputs[i])) << "case " << i << " of length " << inputs[i].size();
}

// The input with every line end (CR LF, lone CR, lone LF) written as CR LF.
std::string WithCrLf(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      out += "\r\n";
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

TEST(ReferenceCheck, QuotedPrintableBodyDecodesBackToTheInput) {
  std::mt19937 rng(2045);
  static const char kSpecial[] = {'\r', '\n', '\t', ' ', '=', '\x80', '\xe9', '\xff',
                                  '\0', 'a',  'Z',  '~', '.', '_',    '?'};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kSpecial - 1);
  auto special = [&](std::size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = kSpecial[pick(rng)];
    return s;
  };
  std::vector<std::string> inputs;
  for (int i = 0; i < 300; ++i) inputs.push_back(special(rng() % 500));
  for (int i = 0; i < 100; ++i) inputs.push_back(RandomBytes(rng, rng() % 500));
  std::string all(256, '\0');
  for (int b = 0; b < 256; ++b) all[b] = static_cast<char>(b);
  inputs.push_back(all);
  // Lines around the 76-character limit ending in every way.
  for (std::size_t n = 70; n <= 80; ++n) {
    for (std::string_view tail :
         {"", " ", "\t", "=", " \r\n", "\t\n", " \r", "=\n", "\xe9\r", "\n\r", "\r\r\n"}) {
      inputs.push_back(std::string(n, 'q') + std::string(tail) + "end");
      inputs.push_back(std::string(n, 'q') + std::string(tail));
    }
  }
  // One line of 2 MiB that is mostly escapes.
  inputs.push_back(RandomBytes(rng, 2u << 20));
  // With CR and LF replaced, the 2 MiB input is one line that needs only soft breaks.
  std::replace(inputs.back().begin(), inputs.back().end(), '\n', 'n');
  std::replace(inputs.back().begin(), inputs.back().end(), '\r', 'r');

  std::vector<std::string> encoded;
  for (const auto& s : inputs) {
    // Blocks of random sizes, most of them small.
    StringSink sink;
    QuotedPrintableBodyEncoder encoder(sink);
    for (std::size_t at = 0; at < s.size();) {
      // One piece in four is up to 99999 bytes, the rest under 90. substr cuts a piece that runs
      // past the end, and n may be 0, so empty pieces are fed too.
      const std::size_t n = rng() % 4 == 0 ? rng() % 100000 : rng() % 90;
      encoder.Feed(std::string_view(s).substr(at, n));
      at += n;
    }
    encoder.Finish();
    encoded.push_back(sink.TakeText());
  }
  std::vector<std::string> decoded = RunReference("qpdecode", encoded);
  ASSERT_EQ(decoded.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(decoded[i], Hex(WithCrLf(inputs[i])))
        << "case " << i << " of length " << inputs[i].size();
  }
}

}  // namespace
}  // namespace quillo
