// Many strings built from the characters the parsers and the folder treat
// specially: nothing may crash or read out of bounds (run under the sanitizer
// build), and the header-line guarantees must hold for every input.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "message/email_address.h"
#include "message/header_encoding.h"
#include "message/header_list.h"
#include "util/errors.h"
#include "util/strings.h"

namespace quillo {
namespace {

constexpr int kRounds = 20000;

class RandomText {
 public:
  explicit RandomText(unsigned seed) : engine_(seed) {}

  std::string Next(std::size_t maxLength) {
    static constexpr std::string_view kSpecial = "\"<>[]\\@(),;:. \r\n\t=?_aZ0";
    std::string out(Below(maxLength + 1), ' ');
    for (char& c : out) {
      const auto pick = Below(10);
      if (pick < 7) {
        c = kSpecial[Below(kSpecial.size())];
      } else if (pick < 9) {
        c = static_cast<char>(128 + Below(128));
      } else {
        c = static_cast<char>(Below(128));
      }
    }
    return out;
  }
  std::size_t Below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(engine_);
  }

 private:
  std::mt19937 engine_;
};

TEST(RandomInput, AddressParsersNeverFailOtherwise) {
  RandomText random(1);
  for (int i = 0; i < kRounds; ++i) {
    const std::string text = random.Next(40);
    EmailAddressItem item;
    try {
      item.SetText(text);
    } catch (const EmailParseError&) {
    }
    (void)item.Text();

    EmailAddressList list;
    try {
      list.SetAddressesText(text);
    } catch (const EmailParseError&) {
    }
    for (std::size_t k = 0; k < list.Count(); ++k) (void)list.Items(k).Text();
  }
}

TEST(RandomInput, WrapOnlyInsertsBreakText) {
  RandomText random(2);
  const LeadByteSet leadSets[] = {LeadByteSet(), LeadBytesOf("Shift_JIS"), LeadBytesOf("GBK")};
  for (int i = 0; i < kRounds; ++i) {
    const std::string line = random.Next(200);
    const int width = static_cast<int>(random.Below(100));
    const auto& leads = leadSets[random.Below(3)];
    // A break text that the input cannot hold, so every copy of it was inserted.
    std::string wrapped = WrapHeaderText(line, "\x01|", "\t ,", width, leads);
    for (std::size_t at; (at = wrapped.find("\x01|")) != std::string::npos;) wrapped.erase(at, 2);
    if (line.find('\x01') == std::string::npos) {
      EXPECT_EQ(wrapped, line);
    }
    (void)WrapHeaderText(line, "\r\n ", "\t ,", width, leads);
  }
}

// The property header generation relies on: each entry is one header line or
// one continuation line, and no value can start a line of its own.
TEST(RandomInput, SetHeaderKeepsEveryEntryOneLine) {
  RandomText random(3);
  const char* names[] = {"Subject", "To", "Organization", "X-Long-Header-Name"};
  for (int i = 0; i < kRounds; ++i) {
    HeaderList h;
    h.Add("X-First: 1");
    const std::string value = random.Next(random.Below(4) == 0 ? 400 : 100);
    const std::string name = names[random.Below(4)];
    h.SetHeader(name, value);
    h.SetHeader("X-Last", "2");
    const int at = h.FindHeader(name);
    const int last = h.FindHeader("X-Last");
    ASSERT_EQ(h[0], "X-First: 1");
    for (std::size_t k = 1; k < h.Count(); ++k) {
      const std::string& line = h[k];
      ASSERT_EQ(line.find_first_of("\r\n"), std::string::npos) << value;
      ASSERT_FALSE(line.empty()) << value;
      const bool continuation = line[0] == ' ' || line[0] == '\t';
      const bool headerStart = static_cast<int>(k) == at || static_cast<int>(k) == last;
      ASSERT_NE(continuation, headerStart) << k << ": " << line;
    }
    (void)h.GetHeader(name);
  }
}

// Folding only puts CR LF before a blank or TAB: the lines joined again are
// the header as given, only the blanks and control characters at its end gone.
TEST(RandomInput, FoldingAddsNothingButLineBreaks) {
  RandomText random(5);
  for (int i = 0; i < kRounds; ++i) {
    std::string value = random.Next(random.Below(4) == 0 ? 400 : 120);
    std::erase_if(value, [](char c) { return c == '\r' || c == '\n'; });
    if (value.empty()) continue;
    HeaderList h;
    h.SetHeader("Subject", value);
    std::string joined;
    for (const std::string& line : h) joined += line;
    const std::string given = "Subject: " + value;
    EXPECT_EQ(joined, TrimRight(given)) << value;
  }
}

TEST(RandomInput, EncodingGivesPrintableHeadersThatFoldCleanly) {
  RandomText random(4);
  const HeaderCoding codings[] = {{HeaderTransfer::bit8, 'Q', "UTF-8"},
                                  {HeaderTransfer::bit8, 'B', "UTF-8"},
                                  {HeaderTransfer::bit8, '8', "UTF-8"},
                                  {HeaderTransfer::iso2022jp, 'B', "ISO-2022-JP"},
                                  {HeaderTransfer::iso2022jp, 'Q', "ISO-2022-JP"}};
  for (int i = 0; i < kRounds; ++i) {
    const auto& coding = codings[random.Below(5)];
    const std::string text = random.Next(120);
    const std::string specials = random.Below(2) == 0 ? "" : std::string(kAddressSpecials);
    const std::string encoded = EncodeHeaderValue(text, specials, coding);
    if (coding.headerEncoding != '8') {
      for (unsigned char c : encoded) {
        ASSERT_TRUE((c >= 32 && c < 127) || c == '\t' || c == '\r' || c == '\n') << text;
      }
    }
    EmailAddressList list;
    list.Add() = EmailAddressItem(text, random.Next(20));
    list.Add() = EmailAddressItem(random.Next(20), text);

    HeaderList h;
    h.SetHeader("Subject", encoded);
    h.SetHeader("To", EncodeMailboxList(list, coding));
    h.SetHeader("X-Last", "1");
    for (std::size_t k = 0; k < h.Count(); ++k) {
      ASSERT_EQ(h[k].find_first_of("\r\n"), std::string::npos) << text;
      ASSERT_FALSE(h[k].empty());
    }
    EXPECT_EQ(h.FindHeader("X-Last"), static_cast<int>(h.Count()) - 1);
  }
}

}  // namespace
}  // namespace quillo
