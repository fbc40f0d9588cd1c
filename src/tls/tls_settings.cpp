#include "tls/tls_settings.h"

#include "net/tls_record.h"
#include "util/errors.h"
#include "util/strings.h"

namespace quillo {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

CertificateFingerprint CertificateFingerprint::Parse(std::string_view text) {
  const std::string_view digits = Trim(text);
  const bool colons = digits.find(':') != std::string_view::npos;
  // Pairs with colons: "xx:" repeated, the last pair without its colon.
  const std::size_t expected = colons ? kSize * 3 - 1 : kSize * 2;
  const auto malformed = [&] {
    return TlsError(TlsFailure::kSettings,
                    FormatText(msg::kTlsMalformedFingerprint, {PrintableExcerpt(text, 120)}));
  };
  if (digits.size() != expected) throw malformed();
  Bytes bytes{};
  const std::size_t step = colons ? 3 : 2;
  for (std::size_t i = 0; i < kSize; ++i) {
    const std::size_t at = i * step;
    const int high = HexValue(digits[at]);
    const int low = HexValue(digits[at + 1]);
    if (high < 0 || low < 0) throw malformed();
    if (colons && i + 1 < kSize && digits[at + 2] != ':') throw malformed();
    bytes[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return CertificateFingerprint(bytes);
}

std::string CertificateFingerprint::Text() const {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(kSize * 3);
  for (unsigned char b : bytes_) {
    if (!out.empty()) out += ':';
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

void TlsSettings::UseSystemStore() {
  check_ = PeerCheck::kSystemStore;
  caFile_.clear();
  fingerprint_.reset();
}

void TlsSettings::UseCaFile(std::string path) {
  UseSystemStore();
  check_ = PeerCheck::kCaFile;
  caFile_ = std::move(path);
}

void TlsSettings::UseFingerprint(const CertificateFingerprint& fingerprint) {
  UseSystemStore();
  check_ = PeerCheck::kFingerprint;
  fingerprint_ = fingerprint;
}

void TlsSettings::UseNoCheck() {
  UseSystemStore();
  check_ = PeerCheck::kNone;
}

}  // namespace quillo
