/*
 * Tests the three-to-four encoders (base64, UU, XX): whole-text output with fill and length
 * characters, their tables, encoding a stream piece by piece under a byte count, refusing counts
 * that are not a multiple of three before any read, counts of zero or less, UU length characters,
 * streams shorter than their stated size, and Base64EncodeAppend.
 */
#include "coders/encoder_3to4.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coders/base64_encoder.h"
#include "coders/counting_stream.h"
#include "coders/uu_encoder.h"
#include "util/errors.h"

namespace quillo {
namespace {

using testing::CountingStream;
using testing::ShortStream;

struct OneShotCase {
  const char* name;
  EncoderFactory factory;
  std::string input;
  std::string expected;
};

TEST(Encoder3to4, EncodesWholeTextsWithFillAndLengthCharacters) {
  const std::string bytes45(45, 'x');
  const std::string bytes14 = "fourteen bytes";
  const std::vector<OneShotCase> cases = {
      {"base64 empty", CreateEncoder<Base64Encoder>, "", ""},
      {"base64 one byte", CreateEncoder<Base64Encoder>, "f", "Zg=="},
      {"base64 two bytes", CreateEncoder<Base64Encoder>, "fo", "Zm8="},
      {"base64 three bytes", CreateEncoder<Base64Encoder>, "foo", "Zm9v"},
      {"base64 six bytes", CreateEncoder<Base64Encoder>, "foobar", "Zm9vYmFy"},
      {"base64 high and NUL bytes", CreateEncoder<Base64Encoder>,
       std::string("\xff\x00\xfe\x80", 4), "/wD+gA=="},
      {"uu empty", CreateEncoder<UUEncoder>, "", "`"},
      {"uu Cat", CreateEncoder<UUEncoder>, "Cat", "#0V%T"},
      {"uu one zero byte", CreateEncoder<UUEncoder>, std::string(1, '\0'), "!````"},
      {"xx empty", CreateEncoder<XXEncoder>, "", "+"},
      {"xx Cat", CreateEncoder<XXEncoder>, "Cat", "1Eq3o"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeOnce(c.factory, c.input), c.expected) << c.name;
  }

  // 45 bytes make 15 groups, 60 characters, plus one length character: 61; for UU that character
  // is table entry 45, which is 32 + 45, 'M'.
  std::string uu45 = EncodeOnce<UUEncoder>(bytes45);
  EXPECT_EQ(uu45.size(), 61u);
  EXPECT_EQ(uu45[0], 'M');
  std::string xx45 = EncodeOnce<XXEncoder>(bytes45);
  EXPECT_EQ(xx45.size(), 61u);
  EXPECT_EQ(xx45[0], 'h');
  ASSERT_EQ(bytes14.size(), 14u);
  // For 14 bytes the UU length character is 32 + 14, '.'.
  EXPECT_EQ(EncodeOnce<UUEncoder>(bytes14)[0], '.');
}

TEST(Encoder3to4, TablesAndFillCharacters) {
  Base64Encoder base64;
  UUEncoder uu;
  XXEncoder xx;
  EXPECT_EQ(base64.CodingTable(), kBase64Alphabet);
  EXPECT_EQ(base64.FillChar(), '=');
  ASSERT_EQ(uu.CodingTable().size(), 64u);
  EXPECT_EQ(uu.CodingTable()[0], '`');
  // Entries 1 to 63 of the UU table are 32 plus the index; entry 0 is '`', which also makes "uu
  // empty" a lone '`'.
  for (std::size_t i = 1; i < 64; ++i)
    EXPECT_EQ(uu.CodingTable()[i], static_cast<char>(32 + i)) << i;
  EXPECT_EQ(uu.FillChar(), '`');
  EXPECT_EQ(xx.CodingTable().size(), 64u);
  EXPECT_EQ(xx.FillChar(), '+');
}

TEST(Encoder3to4, ByteCountLimitsEachPieceAndAdvancesTheStream) {
  std::string data(100, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  Base64Encoder encoder;
  CountingStream source(data);

  // 57 bytes are 19 groups, 76 characters; the 43 left are 14 groups plus one byte, so 15 groups
  // and 60 characters ending in "==".
  std::string first = encoder.Encode(source, 57);
  EXPECT_EQ(first.size(), 76u);
  EXPECT_EQ(source.Position(), 57);
  std::string second = encoder.Encode(source, 57);
  EXPECT_EQ(second.size(), 60u);
  EXPECT_EQ(second.substr(58), "==");
  EXPECT_EQ(source.Position(), 100);
  // Once the stream is spent the result is empty and, as the requests show, no read is asked for;
  // the second request asked for only the 43 bytes left.
  EXPECT_EQ(encoder.Encode(source, 57), "");
  // Each piece is read with a single request.
  EXPECT_EQ(source.requests, (std::vector<std::size_t>{57, 43}));
  // 57 is a multiple of three, so no group spans the cut and the pieces join into the encoding of
  // the two halves.
  EXPECT_EQ(first + second, encoder.Encode(data).substr(0, 76) + encoder.Encode(data.substr(57)));
}

TEST(Encoder3to4, UnevenByteCountFailsBeforeReading) {
  std::string data(100, 'a');
  // None of these is a multiple of three.
  const std::vector<int64_t> uneven = {56, 1, 2, 44, 46, 2147483645};
  Base64Encoder base64;
  UUEncoder uu;
  for (int64_t count : uneven) {
    for (Encoder* encoder : {static_cast<Encoder*>(&base64), static_cast<Encoder*>(&uu)}) {
      CountingStream source(data);
      // The position stays at 3 and no read is recorded, so the count is refused before the stream
      // is touched.
      source.SetPosition(3);
      try {
        encoder->Encode(source, count);
        ADD_FAILURE() << "no failure for byte count " << count;
      } catch (const MailError& e) {
        EXPECT_EQ(std::string_view(e.what()), msg::kUnevenSize);
      }
      EXPECT_EQ(source.Position(), 3) << count;
      EXPECT_TRUE(source.requests.empty()) << count;
    }
  }
}

TEST(Encoder3to4, EmptyAndNegativeCountsReadNothing) {
  std::string data = "abcdef";
  // A count of zero or less encodes nothing: base64 gives empty text, and UU gives just the length
  // character for zero.
  for (int64_t count : {int64_t{0}, int64_t{-3}, int64_t{-1}}) {
    ReadMemoryStream a(data), b(data);
    EXPECT_EQ(Base64Encoder().Encode(a, count), "") << count;
    EXPECT_EQ(UUEncoder().Encode(b, count), "`") << count;
    EXPECT_EQ(a.Position(), 0);
    EXPECT_EQ(b.Position(), 0);
  }
}

TEST(Encoder3to4, UULengthCharacterCountsConsumedBytesOnly) {
  std::string data(50, 'q');
  UUEncoder uu;
  ReadMemoryStream source(data);
  // 36 of the 50 bytes are consumed, leaving 14.
  source.SetPosition(36);
  // 45 asked, 14 left: the length character says 14.
  std::string line = uu.Encode(source, 45);
  EXPECT_EQ(line[0], '.');
  // The 14 bytes left make five groups, 20 characters, after the length character.
  EXPECT_EQ(line.size(), 1 + 20u);
  // More than 63 bytes cannot be counted in one character; the count wraps
  // instead of indexing past the table.
  EXPECT_EQ(EncodeOnce<UUEncoder>(std::string(64, 'z'))[0], '`');
}

TEST(Encoder3to4, StreamShorterThanItsSizeFailsWithoutText) {
  // The stream claims 9 bytes but yields 5, which must throw StreamError rather than give partial
  // text.
  ShortStream source("12345", 9);
  EXPECT_THROW(Base64Encoder().Encode(source), StreamError);
  ShortStream uuSource("12345", 9);
  EXPECT_THROW(UUEncoder().Encode(uuSource, 45), StreamError);
}

TEST(Base64EncodeAppend, AppendsAfterExistingText) {
  // "foob" becomes "Zm9vYg==" after the existing prefix, and an empty input leaves the text as it
  // was.
  std::string out = "=?UTF-8?B?";
  Base64EncodeAppend(out, "foob");
  EXPECT_EQ(out, "=?UTF-8?B?Zm9vYg==");
  Base64EncodeAppend(out, "");
  EXPECT_EQ(out, "=?UTF-8?B?Zm9vYg==");
}

}  // namespace
}  // namespace quillo
