// Certificates made afresh for a test run by make_test_certificates.sh (the
// openssl command) in a temporary folder that goes away with the object.
// Header-only, so that any test binary can use it without linking a layer.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace quillo::test {

// A certificate file and its key file.
struct CertificateFiles {
  std::string cert;
  std::string key;
};

class TestCertificates {
 public:
  // Runs the script into a new folder under the temporary directory; throws
  // std::runtime_error when it fails.
  static TestCertificates Make() {
    namespace fs = std::filesystem;
    std::string dir = (fs::temp_directory_path() / "quillo-certs-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    TestCertificates made(dir);
    const std::string command = "/bin/sh '" + ScriptPath() + "' '" + dir + "'";
    if (std::system(command.c_str()) != 0) {
      throw std::runtime_error("make_test_certificates.sh failed: " + command);
    }
    return made;
  }

  ~TestCertificates() {
    if (dir_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  TestCertificates(TestCertificates&& other) noexcept : dir_(std::move(other.dir_)) {
    other.dir_.clear();
  }
  TestCertificates& operator=(TestCertificates&&) = delete;

  const std::string& Dir() const { return dir_; }
  std::string Path(std::string_view file) const { return dir_ + "/" + std::string(file); }

  // The test CA and the unrelated second CA (PEM bundles for a CA file).
  std::string CaFile() const { return Path("ca.pem"); }
  std::string OtherCaFile() const { return Path("other-ca.pem"); }
  // The CA's own certificate and key, usable as a self-signed server certificate.
  CertificateFiles Ca() const { return Pair("ca"); }
  // localhost, 127.0.0.1 and ::1, signed by the test CA.
  CertificateFiles Server() const { return Pair("server"); }
  // Only wrong-name.invalid.
  CertificateFiles WrongName() const { return Pair("wrong-name"); }
  // localhost without IP entries.
  CertificateFiles NoIp() const { return Pair("no-ip"); }
  // Like Server(), expired since 2020.
  CertificateFiles Expired() const { return Pair("expired"); }
  // Like Server(), signed by the other CA.
  CertificateFiles OtherServer() const { return Pair("other-server"); }
  // The SHA-256 fingerprint of a server certificate by file stem ("server"),
  // as AA:BB:... in upper case.
  std::string Fingerprint(std::string_view stem) const {
    std::ifstream in(Path(std::string(stem) + ".sha256"));
    std::string line;
    std::getline(in, line);
    return line;
  }

 private:
  explicit TestCertificates(std::string dir) : dir_(std::move(dir)) {}

  CertificateFiles Pair(std::string_view stem) const {
    return {Path(std::string(stem) + ".pem"), Path(std::string(stem) + ".key")};
  }

  static std::string ScriptPath() {
    const char* root = std::getenv("QUILLO_TEST_SOURCE_DIR");
    const std::filesystem::path dir = root ? std::filesystem::path(root) / "tests" / "support"
                                           : std::filesystem::path(__FILE__).parent_path();
    return (dir / "make_test_certificates.sh").string();
  }

  std::string dir_;
};

}  // namespace quillo::test
