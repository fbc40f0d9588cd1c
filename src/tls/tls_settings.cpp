/*
 * Reads a CA bundle with a size cap and a deadline, converts SHA-256 certificate fingerprints
 * between text and bytes, and implements the TlsSettings setters that choose the peer check. Each
 * Use setter first calls UseSystemStore to clear the fields another check set, then sets its own.
 * LoadCaFile reads the bundle only while kCaFile is chosen, and a later UseCaFile drops any bundle
 * loaded before.
 */
#include "tls/tls_settings.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "net/tls_record.h"
#include "util/descriptor.h"
#include "util/errors.h"
#include "util/strings.h"

namespace quillo {

namespace {

// Any character that is not a hex digit gives -1, which Parse treats as malformed.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

[[noreturn]] void RefuseCaFile(const std::string& path, std::string_view reason) {
  throw TlsError(TlsFailure::kSettings, FormatText(msg::kTlsCaFileUnreadable, {path, reason}));
}

// Divides the count by 1000 rounding up, so 1500 gives "2" and 1 gives "1"; with no limit the text
// is "?".
std::string SecondsText(TimeLimit limit) {
  return limit ? std::to_string((limit->count() + 999) / 1000) : "?";
}

}  // namespace

std::string ReadCaFile(const std::string& path, TimeLimit limit) {
  // Opening a FIFO that nobody writes to would wait for ever.
  Descriptor file = OpenForReading(path);
  if (!file.Valid()) RefuseCaFile(path, ::strerror(errno));
  struct stat status {};
  if (::fstat(file.Get(), &status) != 0) RefuseCaFile(path, ::strerror(errno));
  // A directory is refused here with EISDIR, before any wait or read.
  if (S_ISDIR(status.st_mode)) RefuseCaFile(path, ::strerror(EISDIR));

  const Deadline deadline = Deadline::After(limit);
  std::string bytes;
  std::array<char, 64 * 1024> chunk{};
  for (;;) {
    // Every wait uses the one deadline, so limit bounds the whole read, not each chunk.
    if (!WaitReadable(file.Get(), deadline)) {
      RefuseCaFile(path, FormatText(msg::kTlsCaFileTimedOut, {SecondsText(limit)}));
    }
    const ssize_t got = ::read(file.Get(), chunk.data(), chunk.size());
    if (got < 0) {
      // An interrupted or not-yet-ready read goes back to the wait, which still honours the
      // deadline.
      if (errno == EINTR || errno == EAGAIN) continue;
      RefuseCaFile(path, ::strerror(errno));
    }
    if (got == 0) return bytes;
    // Checked before appending, so bytes never grow past kCaFileLimit; a file of exactly the limit
    // is accepted.
    if (bytes.size() + static_cast<std::size_t>(got) > kCaFileLimit) {
      RefuseCaFile(path, FormatText(msg::kTlsCaFileTooLarge, {std::to_string(kCaFileLimit)}));
    }
    bytes.append(chunk.data(), static_cast<std::size_t>(got));
  }
}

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
    // The last pair has no separator: for i = 31, at is 93 and at + 2 would be 95, past the end.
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
    // A colon goes before every pair but the first, so 32 bytes give 95 characters and fit the
    // reserve.
    if (!out.empty()) out += ':';
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

void TlsSettings::UseSystemStore() {
  check_ = PeerCheck::kSystemStore;
  caFile_.clear();
  caBundle_.reset();
  fingerprint_.reset();
}

void TlsSettings::UseCaFile(std::string path) {
  UseSystemStore();
  check_ = PeerCheck::kCaFile;
  caFile_ = std::move(path);
}

void TlsSettings::LoadCaFile(TimeLimit limit) {
  if (check_ == PeerCheck::kCaFile) caBundle_ = ReadCaFile(caFile_, limit);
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
