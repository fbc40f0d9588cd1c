// How a TLS client checks the server it talks to. A value type: the command
// line fills it, a TlsSession reads it.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/time_limit.h"

namespace quillo {

// The most a CA file may hold; the system's whole bundle is a few hundred KiB.
inline constexpr std::size_t kCaFileLimit = 16 * 1024 * 1024;

// The bytes of the CA file at path. Opening never waits, and a FIFO or a
// device must give all of them within limit. Throws TlsError(kSettings)
// naming the path and the reason: it cannot be opened or read, is larger
// than kCaFileLimit, or gives nothing within limit.
std::string ReadCaFile(const std::string& path, TimeLimit limit);

// The SHA-256 fingerprint of a certificate (of its DER form).
class CertificateFingerprint {
 public:
  static constexpr std::size_t kSize = 32;
  using Bytes = std::array<unsigned char, kSize>;

  explicit CertificateFingerprint(const Bytes& bytes) : bytes_(bytes) {}
  // Reads 64 hex digits in either case, optionally as colon-separated pairs
  // ("ab:CD:..."); blanks around are ignored. Throws TlsError(kSettings).
  static CertificateFingerprint Parse(std::string_view text);

  const Bytes& Value() const { return bytes_; }
  // Upper-case pairs separated by colons, as `openssl x509 -fingerprint` shows.
  std::string Text() const;

  friend bool operator==(const CertificateFingerprint&, const CertificateFingerprint&) = default;

 private:
  Bytes bytes_;
};

// How the server's certificate is checked.
enum class PeerCheck {
  kSystemStore,  // chain to the system's trusted CAs, and the host name
  kCaFile,       // chain to the CAs of a PEM bundle instead, and the host name
  kFingerprint,  // the leaf certificate's SHA-256 fingerprint; chain and name not checked
  kNone,         // nothing: encryption without authentication
};

// The host as the user typed it and how its certificate is checked. By
// default: the system's trusted CAs.
class TlsSettings {
 public:
  TlsSettings() = default;
  explicit TlsSettings(std::string host) : host_(std::move(host)) {}

  // A name or an IP literal (IPv6 with or without brackets), without a port.
  // A name is sent as SNI; either is checked against a chain-checked certificate.
  const std::string& Host() const { return host_; }
  void SetHost(std::string host) { host_ = std::move(host); }

  PeerCheck Check() const { return check_; }
  // The PEM bundle of kCaFile; empty otherwise.
  const std::string& CaFile() const { return caFile_; }
  // The bundle's bytes once LoadCaFile has read them; the session then
  // never opens the file itself (else it reads it when it prepares, without
  // waiting for a FIFO or a device).
  const std::optional<std::string>& CaBundle() const { return caBundle_; }
  // Reads the bundle of kCaFile now (ReadCaFile), so that a file that cannot
  // be had fails before anything connects. Throws TlsError(kSettings).
  void LoadCaFile(TimeLimit limit);
  // The pinned certificate of kFingerprint.
  const std::optional<CertificateFingerprint>& Fingerprint() const { return fingerprint_; }

  // Each of these chooses the check and forgets what another one set.
  void UseSystemStore();
  void UseCaFile(std::string path);
  void UseFingerprint(const CertificateFingerprint& fingerprint);
  void UseNoCheck();

 private:
  std::string host_;
  PeerCheck check_ = PeerCheck::kSystemStore;
  std::string caFile_;
  std::optional<std::string> caBundle_;
  std::optional<CertificateFingerprint> fingerprint_;
};

}  // namespace quillo
