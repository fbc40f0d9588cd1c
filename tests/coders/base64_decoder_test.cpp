/*
 * Checks that Base64Decode accepts only canonical base64, giving the bytes or nullopt for anything
 * else, and that it undoes Base64Encoder on random bytes of every length from 0 to 199.
 */
#include "coders/base64_decoder.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "coders/base64_encoder.h"

namespace quillo {
namespace {

// A nullopt in bytes means the text must be refused outright, not partly decoded.
struct DecodeCase {
  const char* name;
  std::string text;
  std::optional<std::string> bytes;
};

// In "Zh==" the 'h' (index 33, bits 100001) leaves 0001 below the decoded byte 'f', so it is
// refused, while "Zg==" ('g', 100000) leaves zeros and decodes.
TEST(Base64Decode, TakesOnlyCanonicalText) {
  const DecodeCase cases[] = {
      {"empty", "", std::string()},
      {"two fill", "Zg==", std::string("f")},
      {"one fill", "Zm8=", std::string("fo")},
      {"no fill", "Zm9vYmFy", std::string("foobar")},
      {"high and NUL bytes", "/wD+gA==", std::string("\xff\x00\xfe\x80", 4)},
      {"a lone ^A", "AQ==", std::string("\x01")},
      {"length not a multiple of four", "Zm9", std::nullopt},
      {"fill missing", "Zg", std::nullopt},
      {"fill in the middle", "Zg==Zg==", std::nullopt},
      {"fill before a digit", "Zm=v", std::nullopt},
      {"three fill", "Z===", std::nullopt},
      {"only fill", "====", std::nullopt},
      {"a blank", "Zm9 v", std::nullopt},
      {"a line break", "Zm9v\r\nYmFy", std::nullopt},
      {"outside the alphabet", "Zm9v!mFy", std::nullopt},
      {"the URL-safe alphabet", "_-8=", std::nullopt},
      {"a high byte", "Zm9\xC3", std::nullopt},
      {"left-over bits set under two fill", "Zh==", std::nullopt},
      {"left-over bits set under one fill", "Zm9=", std::nullopt},
  };
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(Base64Decode(c.text), c.bytes) << c.name;
  }
}

TEST(Base64Decode, UndoesTheEncoderForEveryLength) {
  // A fixed seed makes the same bytes come up on each run, so a failure repeats.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> byte(0, 255);
  // Lengths 0 to 199 pass through every remainder modulo three many times, so each fill count is
  // round-tripped.
  for (std::size_t length = 0; length < 200; ++length) {
    std::string bytes(length, '\0');
    for (char& c : bytes) c = static_cast<char>(byte(random));
    EXPECT_EQ(Base64Decode(EncodeOnce<Base64Encoder>(bytes)), bytes) << length;
  }
}

}  // namespace
}  // namespace quillo
