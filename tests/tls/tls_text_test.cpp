// The pure text helpers of the TLS layer: telling TLS from plain text and
// reading a pinned fingerprint as a user types it.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "net/tls_record.h"
#include "tls/tls_settings.h"
#include "util/errors.h"

namespace quillo {
namespace {

using namespace std::string_view_literals;

// A prefix of a record header, down to one handshake byte, already counts as TLS, while text, zero
// bytes and an empty view do not.
TEST(LooksLikeTlsRecord, TellsRecordHeadersFromPlainText) {
  struct Case {
    std::string_view bytes;
    bool record;
  };
  const Case cases[] = {
      {"\x16\x03\x01\x02\x00"sv, true},  // ClientHello record
      {"\x16\x03\x03"sv, true},          // ServerHello, header cut short
      {"\x15\x03\x03\x00\x02"sv, true},  // alert
      {"\x17\x03\x03"sv, true},          // application data
      {"\x14\x03\x03"sv, true},          // change_cipher_spec
      {"\x16"sv, true},                  // one byte of a handshake record
      {"\x16\x03\x05"sv, false},         // no such version
      {"\x16\x02\x00"sv, false},
      {"\x18\x03\x03"sv, false},  // content type out of range
      {"220 mail.example ESMTP\r\n"sv, false},
      {"2"sv, false},
      {"HTTP/1.1 400 Bad Request"sv, false},
      {"\x00\x00\x00"sv, false},
      {""sv, false},
  };
  for (const auto& c : cases) {
    // Failures print the input through PrintableExcerpt, capped at 40 characters, so binary bytes
    // show as hex escapes in the log.
    EXPECT_EQ(LooksLikeTlsRecord(c.bytes), c.record) << PrintableExcerpt(c.bytes, 40);
  }
}

// The excerpt ends at the first CR or LF and is cut to the length limit. Other non-printable bytes
// become lowercase \xNN, and a line end at position zero leaves an empty string.
TEST(PrintableExcerpt, StopsAtTheLineEndAndShowsOtherBytesInHex) {
  EXPECT_EQ(PrintableExcerpt("220 mail.example ESMTP\r\n250 more", 60), "220 mail.example ESMTP");
  EXPECT_EQ(PrintableExcerpt("abcdef", 3), "abc");
  EXPECT_EQ(PrintableExcerpt("a\x00\x1b\xff"sv, 60), "a\\x00\\x1b\\xff");
  EXPECT_EQ(PrintableExcerpt("\nrest", 60), "");
}

// The colon-separated uppercase spelling is the canonical one: Text() returns it exactly. The
// lowercase, colon-free and blank-padded spellings must parse to an equal value.
TEST(CertificateFingerprint, ReadsHexWithOrWithoutColonsInAnyCase) {
  const std::string upper =
      "C1:72:67:94:D2:F5:7C:09:47:7A:86:A6:E3:57:3D:F4:80:85:C5:56:3F:CF:DF:8C:36:31:79:29:F5:74:"
      "1C:32";
  const CertificateFingerprint expected = CertificateFingerprint::Parse(upper);
  // Checking the first and last bytes confirms that digit pairs are read in order into a value
  // that reaches index 31.
  EXPECT_EQ(expected.Value()[0], 0xC1);
  EXPECT_EQ(expected.Value()[31], 0x32);
  EXPECT_EQ(expected.Text(), upper);
  const std::string_view same[] = {
      "c1:72:67:94:d2:f5:7c:09:47:7a:86:a6:e3:57:3d:f4:80:85:c5:56:3f:cf:df:8c:36:31:79:29:f5:74:"
      "1c:32",
      "C1726794D2F57C09477A86A6E3573DF48085C5563FCFDF8C36317929F5741C32",
      "c1726794d2f57c09477a86a6e3573df48085c5563fcfdf8c36317929f5741c32",
      "  C1726794d2f57c09477a86a6e3573df48085c5563fcfdf8c36317929F5741C32\n",
  };
  for (std::string_view text : same) {
    EXPECT_EQ(CertificateFingerprint::Parse(text), expected) << text;
  }
}

// A rejection must be a TlsError of kind kSettings whose message quotes the input through
// PrintableExcerpt at 120 characters, so the test rebuilds that quote and searches for it.
TEST(CertificateFingerprint, RejectsMalformedTextNamingIt) {
  // Colons are all or nothing: one after every byte pair, none trailing, and no other separator. A
  // final group of one digit also fails.
  const std::string_view malformed[] = {
      "",
      "C1726794D2F57C09477A86A6E3573DF48085C5563FCFDF8C36317929F5741C",      // 31 bytes
      "C1726794D2F57C09477A86A6E3573DF48085C5563FCFDF8C36317929F5741C3",     // odd digit count
      "C1726794D2F57C09477A86A6E3573DF48085C5563FCFDF8C36317929F5741C3200",  // 33 bytes
      "C1726794D2F57C09477A86A6E3573DF48085C556",                            // a SHA-1 fingerprint
      "G1726794D2F57C09477A86A6E3573DF48085C5563FCFDF8C36317929F5741C32",    // not hex
      "C1:72:67:94:D2:F5:7C:09:47:7A:86:A6:E3:57:3D:F4:80:85:C5:56:3F:CF:DF:8C:36:31:79:29:F5:74:"
      "1C:3",
      "C172:67:94:D2:F5:7C:09:47:7A:86:A6:E3:57:3D:F4:80:85:C5:56:3F:CF:DF:8C:36:31:79:29:F5:74:1C:"
      "32:",  // colons out of place
      "C1:72:67:94:D2:F5:7C:09:47:7A:86:A6:E3:57:3D:F4:80:85:C5:56:3F:CF:DF:8C:36:31:79:29:F5:74:"
      "1C-32",
      "sha256//C1726794D2F57C09477A86A6E3573DF48085C5563FCFDF8C36317929F574",
  };
  for (std::string_view text : malformed) {
    try {
      CertificateFingerprint::Parse(text);
      // ADD_FAILURE, unlike FAIL, keeps the loop running, so one accepted string does not hide the
      // verdict on the rest.
      ADD_FAILURE() << "accepted: " << text;
    } catch (const TlsError& e) {
      EXPECT_EQ(e.Failure(), TlsFailure::kSettings);
      EXPECT_NE(std::string(e.what()).find("Malformed certificate fingerprint \"" +
                                           PrintableExcerpt(text, 120) + "\""),
                std::string::npos)
          << e.what();
    }
  }
}

// A new TlsSettings starts on the system store. Each Use call switches the check and drops the
// data of the previous one, while the host stays as constructed.
TEST(TlsSettings, EachCheckReplacesTheOneBefore) {
  TlsSettings settings("mail.example");
  EXPECT_EQ(settings.Check(), PeerCheck::kSystemStore);
  settings.UseCaFile("/etc/bundle.pem");
  EXPECT_EQ(settings.Check(), PeerCheck::kCaFile);
  EXPECT_EQ(settings.CaFile(), "/etc/bundle.pem");
  settings.UseFingerprint(CertificateFingerprint(CertificateFingerprint::Bytes{}));
  EXPECT_EQ(settings.Check(), PeerCheck::kFingerprint);
  EXPECT_TRUE(settings.CaFile().empty());
  ASSERT_TRUE(settings.Fingerprint().has_value());
  settings.UseNoCheck();
  EXPECT_EQ(settings.Check(), PeerCheck::kNone);
  EXPECT_FALSE(settings.Fingerprint().has_value());
  EXPECT_EQ(settings.Host(), "mail.example");
}

}  // namespace
}  // namespace quillo
