/*
 * Runs an OpenSSL client connection that never touches a socket. The library is loaded on first
 * use with dlopen into a table of function pointers, and every call goes through Lib().
 * TlsSession::Impl owns the context, the SSL object and a custom BIO whose read and write methods
 * work on two in-memory buffers. The caller places received ciphertext with InputSpace and
 * CommitInput (or Feed) and FeedEnd, and drains it with PendingOutput and ConsumeOutput. Prepare
 * runs before the handshake, and Read and Write are refused until the handshake is done. A failure
 * is kept in failure_ and rethrown by each later call that checks it.
 */
#include "tls/tls_session.h"

#include <dlfcn.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>

#include "net/tls_record.h"
#include "util/errors.h"
#include "util/strings.h"

namespace quillo {

namespace {

// The OpenSSL functions this layer calls. They are looked up in the system's
// libssl when the first session prepares, so that a run without TLS never
// maps OpenSSL; macros of the headers that expand to calls (SSL_ctrl,
// BIO_ctrl, the stack functions) are written out over these.
// clang-format off
#define QUILLO_OPENSSL_FUNCTIONS(X)                                                       \
  X(ERR_get_error) X(ERR_reason_error_string) X(ERR_error_string_n) X(ERR_clear_error)    \
  X(X509_digest) X(OPENSSL_sk_pop_free) X(OPENSSL_sk_num) X(OPENSSL_sk_value)             \
  X(X509_INFO_free) X(BIO_new_mem_buf) X(PEM_X509_INFO_read_bio) X(X509_STORE_add_cert)   \
  X(X509_STORE_add_crl) X(ASN1_OCTET_STRING_free) X(SSL_CTX_free) X(SSL_free)             \
  X(BIO_meth_free) X(BIO_free) X(SSL_CTX_new) X(TLS_client_method) X(SSL_CTX_ctrl)        \
  X(SSL_CTX_set_options) X(SSL_CTX_set_default_verify_paths) X(SSL_CTX_set_verify)        \
  X(SSL_CTX_get_cert_store) X(SSL_CTX_set_cert_verify_callback) X(BIO_meth_new)           \
  X(BIO_meth_set_write_ex) X(BIO_meth_set_read_ex) X(BIO_meth_set_ctrl) X(BIO_new)        \
  X(SSL_new) X(BIO_set_data) X(BIO_get_data) X(BIO_set_init) X(BIO_set_flags) X(BIO_ctrl) \
  X(SSL_set_bio) X(SSL_set_connect_state) X(SSL_ctrl) X(X509_VERIFY_PARAM_set1_ip_asc)    \
  X(SSL_get0_param) X(SSL_set1_host) X(SSL_set_hostflags) X(SSL_do_handshake)             \
  X(SSL_get_error) X(SSL_get_verify_result) X(X509_verify_cert_error_string)              \
  X(SSL_write_ex) X(SSL_read_ex) X(SSL_pending) X(SSL_peek_ex) X(SSL_shutdown)            \
  X(X509_STORE_CTX_get0_cert) X(SSL_get_version) X(SSL_get_current_cipher)                \
  X(SSL_CIPHER_get_name) X(SSL_get0_peer_certificate) X(BIO_s_mem) X(X509_NAME_print_ex)  \
  X(X509_get_subject_name) X(EVP_sha256) X(a2i_IPADDRESS) X(BIO_clear_flags)             \
  X(X509_STORE_CTX_set_error)
// clang-format on

struct OpenSslFunctions {
// Each pointer has the type of the header's declaration, so every call through the table is
// checked against the installed headers' signatures.
#define QUILLO_OPENSSL_MEMBER(name) decltype(&::name) name = nullptr;
  QUILLO_OPENSSL_FUNCTIONS(QUILLO_OPENSSL_MEMBER)
#undef QUILLO_OPENSSL_MEMBER
};

// The versioned name, so that the system's package (and its security
// updates) is what runs; libcrypto comes in as its dependency.
static_assert(OPENSSL_VERSION_MAJOR == 3, "the library name below is that of OpenSSL 3");
constexpr const char* kLibSsl = "libssl.so.3";

struct LoadedOpenSsl {
  OpenSslFunctions functions;
  std::string failure;  // why the library cannot be used; empty when it can
};

// Stops at the first failure, leaving later pointers null; the failure text is what stops Lib()
// from ever handing out such a partial table.
LoadedOpenSsl LoadOpenSsl() {
  LoadedOpenSsl loaded;
  // Never closed: OpenSSL cleans up at exit through handlers it registers.
  // Bound lazily, as the loader binds a linked library.
  void* library = ::dlopen(kLibSsl, RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = ::dlerror();
    loaded.failure = FormatText(msg::kTlsLibraryUnavailable,
                                {kLibSsl, reason != nullptr ? reason : msg::kTlsUnknownReason});
    return loaded;
  }
#define QUILLO_OPENSSL_LOOKUP(name)                                                               \
  loaded.functions.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name));           \
  if (loaded.functions.name == nullptr) {                                                         \
    loaded.failure = FormatText(msg::kTlsLibraryUnavailable,                                      \
                                {kLibSsl, FormatText(msg::kTlsLibraryMissingFunction, {#name})}); \
    return loaded;                                                                                \
  }
  // Expands to one dlsym lookup per name in QUILLO_OPENSSL_FUNCTIONS, in the order listed.
  QUILLO_OPENSSL_FUNCTIONS(QUILLO_OPENSSL_LOOKUP)
#undef QUILLO_OPENSSL_LOOKUP
  return loaded;
}

// The table, loaded on first use. Throws TlsError(kLibrary) when the
// library cannot be loaded, each time it is asked for.
const OpenSslFunctions& Lib() {
  // Initialised once per process, as any function-local static is. A failed load is kept, so
  // dlopen is never tried again in the same run.
  static const LoadedOpenSsl loaded = LoadOpenSsl();
  if (!loaded.failure.empty()) throw TlsError(TlsFailure::kLibrary, loaded.failure);
  return loaded.functions;
}

// The deleters call through Lib(). They only ever receive objects made through it, so by then the
// table is loaded.
struct SslCtxFree {
  void operator()(SSL_CTX* p) const { Lib().SSL_CTX_free(p); }
};
struct SslFree {
  void operator()(SSL* p) const { Lib().SSL_free(p); }
};
struct BioMethodFree {
  void operator()(BIO_METHOD* p) const { Lib().BIO_meth_free(p); }
};
struct BioFree {
  void operator()(BIO* p) const { Lib().BIO_free(p); }
};

// How many first bytes of the stream are kept: enough for a ServerHello's
// version and for showing a plain-text greeting.
constexpr std::size_t kHeadSize = 80;
// Output already sent is dropped from the front once it is this large and
// at least half of the buffer, so that a buffer never drained whole stays bounded.
constexpr std::size_t kCompactAt = 64 * 1024;

// The entries of this thread's OpenSSL error queue, which it empties.
class OpenSslErrors {
 public:
  // Pops codes until ERR_get_error returns 0, oldest first, which leaves the queue empty for the
  // next operation.
  static OpenSslErrors Take() {
    OpenSslErrors errors;
    for (unsigned long code; (code = Lib().ERR_get_error()) != 0;) errors.codes_.push_back(code);
    return errors;
  }

  // System errors are skipped because their reason field holds an errno, not a library reason
  // code.
  bool HasReason(int library, int reason) const {
    return std::any_of(codes_.begin(), codes_.end(), [&](unsigned long code) {
      return !ERR_SYSTEM_ERROR(code) && ERR_GET_LIB(code) == library &&
             ERR_GET_REASON(code) == reason;
    });
  }

  // The reasons in words, each once, joined by "; ".
  std::string Text() const {
    // A duplicate keeps only its first position: codes giving reasons A, B, A produce "A; B".
    std::vector<std::string> seen;
    for (unsigned long code : codes_) {
      std::string reason;
      if (ERR_SYSTEM_ERROR(code)) {
        reason = std::strerror(ERR_GET_REASON(code));
      } else if (const char* text = Lib().ERR_reason_error_string(code)) {
        reason = text;
      } else {
        // ERR_error_string_n writes at most the buffer's size, terminated, so a long text is cut
        // short rather than overrun.
        char buffer[256];
        Lib().ERR_error_string_n(code, buffer, sizeof buffer);
        reason = buffer;
      }
      if (std::find(seen.begin(), seen.end(), reason) == seen.end()) seen.push_back(reason);
    }
    if (seen.empty()) return std::string(msg::kTlsUnknownReason);
    std::string out = seen.front();
    for (std::size_t i = 1; i < seen.size(); ++i) out += "; " + seen[i];
    return out;
  }

 private:
  std::vector<unsigned long> codes_;
};

// Takes the SHA-256 digest of the certificate. Returns nullopt for a null certificate, a failed
// digest, or a digest whose length differs from Bytes.
std::optional<CertificateFingerprint> FingerprintOf(const X509* cert) {
  CertificateFingerprint::Bytes bytes{};
  unsigned int length = 0;
  if (cert == nullptr || Lib().X509_digest(cert, Lib().EVP_sha256(), bytes.data(), &length) != 1 ||
      length != bytes.size()) {
    return std::nullopt;
  }
  return CertificateFingerprint(bytes);
}

// Frees each X509_INFO with X509_INFO_free, then frees the stack itself.
struct X509InfoStackFree {
  void operator()(STACK_OF(X509_INFO) * p) const {
    // The stack macros are inline functions over OPENSSL_sk_*, which only the table holds.
    Lib().OPENSSL_sk_pop_free(reinterpret_cast<OPENSSL_STACK*>(p),
                              reinterpret_cast<OPENSSL_sk_freefunc>(Lib().X509_INFO_free));
  }
};

// Adds the certificates and CRLs of a PEM bundle to store; how many, or -1
// when the bundle cannot be parsed (the reason on OpenSSL's error queue).
int AddCertificates(X509_STORE* store, const std::string& bundle) {
  // The memory BIO reads bundle in place, so bundle must outlive it; both end with this function.
  std::unique_ptr<BIO, BioFree> source(
      Lib().BIO_new_mem_buf(bundle.data(), static_cast<int>(bundle.size())));
  if (!source) return -1;
  std::unique_ptr<STACK_OF(X509_INFO), X509InfoStackFree> infos(
      Lib().PEM_X509_INFO_read_bio(source.get(), nullptr, nullptr, nullptr));
  if (!infos) return -1;
  int added = 0;
  const auto* stack = reinterpret_cast<const OPENSSL_STACK*>(infos.get());
  // One X509_INFO may hold a certificate, a CRL, both or neither. Each certificate and each CRL
  // counts once, so two certificates and one CRL give 3.
  for (int i = 0; i < Lib().OPENSSL_sk_num(stack); ++i) {
    const auto* info = static_cast<const X509_INFO*>(Lib().OPENSSL_sk_value(stack, i));
    if (info->x509 != nullptr) {
      // A failed add returns -1 at once. Entries added before it stay in the store, and Prepare
      // then fails the session.
      if (Lib().X509_STORE_add_cert(store, info->x509) != 1) return -1;
      ++added;
    }
    if (info->crl != nullptr) {
      if (Lib().X509_STORE_add_crl(store, info->crl) != 1) return -1;
      ++added;
    }
  }
  return added;
}

// The host without the brackets of an IPv6 literal.
std::string BareHost(std::string_view host) {
  // "[::1]" becomes "::1". A name or a bare IPv4 address comes back unchanged, and so does "[]".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return std::string(host);
}

// a2i_IPADDRESS parses a textual IPv4 or IPv6 address. The result is freed at once; only whether
// it was null is kept.
bool IsIpLiteral(const std::string& host) {
  ASN1_OCTET_STRING* address = Lib().a2i_IPADDRESS(host.c_str());
  Lib().ASN1_OCTET_STRING_free(address);
  return address != nullptr;
}

// The versions a ServerHello can name that are below the floor.
std::string_view OldVersionName(int version) {
  switch (version) {
    case 0x0300:
      return "SSL 3.0";
    case 0x0301:
      return "TLS 1.0";
    case 0x0302:
      return "TLS 1.1";
    default:
      return msg::kTlsOlderVersion;
  }
}

// Groups the results where no trusted issuer was found for the chain, self-signed certificates
// included. FailHandshake reports these as kUnknownIssuer and every other verification result as
// kCertificateRejected.
bool IsUnknownIssuer(long verifyResult) {
  switch (verifyResult) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The state behind TlsSession. Its address is given to OpenSSL twice, as the BIO's data and as the
// verify callback's argument, so it lives behind TlsSession's unique_ptr and never moves.
class TlsSession::Impl {
 public:
  explicit Impl(TlsSettings settings) : settings_(std::move(settings)) {}

  void Prepare();
  HandshakeStatus Handshake();
  std::size_t Write(std::string_view plaintext);
  ReadResult Read(char* buffer, std::size_t length);
  void Advance();
  void Shutdown();

  std::span<char> InputSpace(std::size_t minimum);
  void CommitInput(std::size_t count);
  void AppendOutput(const char* data, std::size_t length);
  void ConsumeOutput(std::size_t count);

  // The BIO between OpenSSL and this session's buffers.
  static int BioWrite(BIO* bio, const char* data, std::size_t length, std::size_t* written);
  static int BioRead(BIO* bio, char* data, std::size_t length, std::size_t* read);
  static long BioControl(BIO* bio, int command, long number, void* pointer);
  static int VerifyFingerprint(X509_STORE_CTX* store, void* arg);

  [[noreturn]] void Fail(TlsFailure failure, std::string_view message);
  void ThrowIfFailed() const {
    if (failure_) std::rethrow_exception(failure_);
  }
  void CheckNotPlainText();
  [[noreturn]] void FailHandshake(int sslError);
  // After a failed read: notes the peer's close (clean or not) or the failure
  // that later calls rethrow.
  void EndOrFail(int sslError, std::size_t mark);
  // Takes out the bytes queued since mark (an OpenSSL alert to a peer that is gone).
  void DropOutputSince(std::size_t mark);
  SSL* Ssl() const { return ssl_.get(); }

  TlsSettings settings_;
  std::unique_ptr<BIO_METHOD, BioMethodFree> method_;
  std::unique_ptr<SSL_CTX, SslCtxFree> context_;
  std::unique_ptr<SSL, SslFree> ssl_;

  // Received ciphertext not yet taken by OpenSSL: in_[inBegin_, inEnd_).
  std::vector<char> in_;
  // inBegin_ advances as BioRead hands bytes to OpenSSL, and inEnd_ as CommitInput adds them.
  std::size_t inBegin_ = 0;
  std::size_t inEnd_ = 0;
  // Set by FeedEnd. Once the buffer is empty, it makes BioRead report the end instead of asking
  // for a retry.
  bool inputEnded_ = false;
  // The first bytes of the stream.
  std::string head_;

  // Ciphertext to send: out_[outBegin_, end).
  std::string out_;
  // Advances as the caller confirms bytes sent, and goes back to 0 whenever out_ empties or is
  // compacted.
  std::size_t outBegin_ = 0;
  // Bytes ever queued for output; marks where one call's output began.
  std::size_t outQueued_ = 0;

  bool handshakeDone_ = false;
  bool shutdownSent_ = false;
  // The peer's end once seen, either kCloseNotify or kEndWithoutClose; Read returns it after any
  // data.
  std::optional<ReadStatus> closed_;
  // Once set it stays set: every later call that checks ThrowIfFailed rethrows it.
  std::exception_ptr failure_;
  // Both are set only by VerifyFingerprint, which lets FailHandshake tell a pin mismatch from
  // other failures.
  std::optional<CertificateFingerprint> seenFingerprint_;
  bool fingerprintMismatch_ = false;
};

// Clears OpenSSL's error queue so no stale code colours a later failure. It then records the
// error, so the session stays failed, and throws it.
void TlsSession::Impl::Fail(TlsFailure failure, std::string_view message) {
  Lib().ERR_clear_error();
  failure_ = std::make_exception_ptr(TlsError(failure, message));
  std::rethrow_exception(failure_);
}

// Builds the context and the SSL object only once. A later call returns at once, or rethrows if an
// earlier Prepare failed. ssl_ is assigned only at the end, so a throw before then leaves no SSL
// object in use.
void TlsSession::Impl::Prepare() {
  ThrowIfFailed();
  if (ssl_) return;
  Lib().ERR_clear_error();
  const PeerCheck check = settings_.Check();
  // A chain check must match a host, so it needs one; a fingerprint pin, or no check at all, can
  // run without a host.
  const bool chainCheck = check == PeerCheck::kSystemStore || check == PeerCheck::kCaFile;
  const std::string host = BareHost(settings_.Host());
  if (chainCheck && host.empty()) Fail(TlsFailure::kSettings, msg::kTlsNoHost);

  context_.reset(Lib().SSL_CTX_new(Lib().TLS_client_method()));
  if (!context_) Fail(TlsFailure::kSettings, OpenSslErrors::Take().Text());
  SSL_CTX* context = context_.get();
  // TLS 1.2 is the lowest version offered. FailHandshake names the version of a server below it
  // when the ServerHello can be read.
  Lib().SSL_CTX_ctrl(context, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
  // A renegotiation would make a write wait for input; a mail client never needs one.
  Lib().SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);

  switch (check) {
    case PeerCheck::kSystemStore:
      if (Lib().SSL_CTX_set_default_verify_paths(context) != 1) {
        Fail(TlsFailure::kSettings,
             FormatText(msg::kTlsSystemStoreUnreadable, {OpenSslErrors::Take().Text()}));
      }
      Lib().SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
      break;
    case PeerCheck::kCaFile: {
      const std::string& path = settings_.CaFile();
      std::string bundle;
      // A bundle that is already loaded is used instead of reading the file. A read failure
      // becomes a kSettings failure that carries its message.
      try {
        // Preparing never waits: a FIFO or a device needs LoadCaFile beforehand.
        bundle = settings_.CaBundle() ? *settings_.CaBundle()
                                      : ReadCaFile(path, std::chrono::milliseconds(0));
      } catch (const TlsError& e) {
        Fail(TlsFailure::kSettings, e.what());
      }
      const int added = AddCertificates(Lib().SSL_CTX_get_cert_store(context), bundle);
      if (added < 0) {
        Fail(TlsFailure::kSettings,
             FormatText(msg::kTlsCaFileUnreadable, {path, OpenSslErrors::Take().Text()}));
      }
      // A bundle that parses but holds no certificate or CRL is still refused.
      if (added == 0) {
        Fail(TlsFailure::kSettings,
             FormatText(msg::kTlsCaFileUnreadable, {path, msg::kTlsCaFileNoCertificate}));
      }
      Lib().SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
      break;
    }
    case PeerCheck::kFingerprint:
      // The pin replaces the whole chain check.
      Lib().SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
      // The callback gets this Impl and replaces OpenSSL's own chain verification. SSL_VERIFY_PEER
      // makes its rejection abort the handshake.
      Lib().SSL_CTX_set_cert_verify_callback(context, &Impl::VerifyFingerprint, this);
      break;
    case PeerCheck::kNone:
      // With SSL_VERIFY_NONE a failed verification does not stop the handshake, so any certificate
      // completes it.
      Lib().SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
      break;
  }

  // A source/sink BIO method whose three callbacks are the static BioWrite, BioRead and BioControl
  // below.
  method_.reset(Lib().BIO_meth_new(BIO_TYPE_SOURCE_SINK, "quillo session buffers"));
  if (!method_ || Lib().BIO_meth_set_write_ex(method_.get(), &Impl::BioWrite) != 1 ||
      Lib().BIO_meth_set_read_ex(method_.get(), &Impl::BioRead) != 1 ||
      Lib().BIO_meth_set_ctrl(method_.get(), &Impl::BioControl) != 1) {
    Fail(TlsFailure::kSettings, OpenSslErrors::Take().Text());
  }
  std::unique_ptr<BIO, BioFree> bio(Lib().BIO_new(method_.get()));
  std::unique_ptr<SSL, SslFree> ssl(Lib().SSL_new(context));
  if (!bio || !ssl) Fail(TlsFailure::kSettings, OpenSslErrors::Take().Text());
  // Stores this Impl in the BIO, where the static callbacks recover it with BIO_get_data.
  Lib().BIO_set_data(bio.get(), this);
  // Marks the BIO initialised, since OpenSSL calls its read and write methods only after that.
  Lib().BIO_set_init(bio.get(), 1);
  // One BIO both ways; the SSL object takes the one reference.
  BIO* both = bio.release();
  Lib().SSL_set_bio(ssl.get(), both, both);
  Lib().SSL_set_connect_state(ssl.get());

  if (!host.empty()) {
    const bool ip = IsIpLiteral(host);
    // SNI carries names only; an IP literal is never sent.
    if (!ip && Lib().SSL_ctrl(ssl.get(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                              const_cast<char*>(host.c_str())) != 1) {
      Fail(TlsFailure::kSettings, OpenSslErrors::Take().Text());
    }
    // A host name or address check is set only for chain checks: SSL_set1_host matches names, and
    // the IP form matches an address. NO_PARTIAL_WILDCARDS accepts "*.example.org" but not
    // "w*.example.org".
    if (chainCheck) {
      const int set =
          ip ? Lib().X509_VERIFY_PARAM_set1_ip_asc(Lib().SSL_get0_param(ssl.get()), host.c_str())
             : Lib().SSL_set1_host(ssl.get(), host.c_str());
      if (set != 1) Fail(TlsFailure::kSettings, OpenSslErrors::Take().Text());
      Lib().SSL_set_hostflags(ssl.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    }
  }
  ssl_ = std::move(ssl);
  Lib().ERR_clear_error();
}

// Fails the session when the first bytes received do not start like a TLS record, and shows up to
// 60 printable characters of them. With nothing received yet, it passes.
void TlsSession::Impl::CheckNotPlainText() {
  if (head_.empty() || LooksLikeTlsRecord(std::string_view(head_).substr(0, 5))) return;
  Fail(TlsFailure::kPlainTextPeer,
       FormatText(msg::kTlsPlainTextPeer, {PrintableExcerpt(head_, 60)}));
}

// Runs one step of the handshake and returns kDone, or kNeedInput while OpenSSL waits for bytes
// and input has not ended. Any other outcome ends in FailHandshake. Bytes OpenSSL wrote along the
// way, such as the ClientHello, wait in out_ for the caller to send.
HandshakeStatus TlsSession::Impl::Handshake() {
  ThrowIfFailed();
  if (handshakeDone_) return HandshakeStatus::kDone;
  Prepare();
  // Judged before OpenSSL reads anything, so that a greeting is never
  // mistaken for a broken record.
  CheckNotPlainText();
  Lib().ERR_clear_error();
  const int result = Lib().SSL_do_handshake(ssl_.get());
  if (result == 1) {
    Lib().ERR_clear_error();
    handshakeDone_ = true;
    return HandshakeStatus::kDone;
  }
  const int sslError = Lib().SSL_get_error(ssl_.get(), result);
  // Once input has ended, no more bytes can arrive to meet the wait, so it goes to FailHandshake
  // instead.
  if (sslError == SSL_ERROR_WANT_READ && !inputEnded_) {
    Lib().ERR_clear_error();
    return HandshakeStatus::kNeedInput;
  }
  FailHandshake(sslError);
}

// Picks the most specific cause in a fixed order, and the first match throws: a pin mismatch, then
// a certificate verification failure, a version below the floor, the peer closing mid-handshake,
// and finally OpenSSL's own reasons.
void TlsSession::Impl::FailHandshake(int sslError) {
  const OpenSslErrors errors = OpenSslErrors::Take();
  if (fingerprintMismatch_ && seenFingerprint_ && settings_.Fingerprint()) {
    Fail(TlsFailure::kFingerprintMismatch,
         FormatText(msg::kTlsFingerprintMismatch,
                    {seenFingerprint_->Text(), settings_.Fingerprint()->Text()}));
  }
  const long verifyResult = Lib().SSL_get_verify_result(ssl_.get());
  // Both conditions are needed: the SSL reason says verification stopped the handshake, and the
  // verify result says why.
  if (errors.HasReason(ERR_LIB_SSL, SSL_R_CERTIFICATE_VERIFY_FAILED) && verifyResult != X509_V_OK) {
    if (verifyResult == X509_V_ERR_HOSTNAME_MISMATCH ||
        verifyResult == X509_V_ERR_IP_ADDRESS_MISMATCH) {
      Fail(TlsFailure::kHostMismatch, FormatText(msg::kTlsHostMismatch, {settings_.Host()}));
    }
    Fail(IsUnknownIssuer(verifyResult) ? TlsFailure::kUnknownIssuer
                                       : TlsFailure::kCertificateRejected,
         FormatText(msg::kTlsCertificateRejected,
                    {Lib().X509_verify_cert_error_string(verifyResult)}));
  }
  for (int reason :
       {SSL_R_UNSUPPORTED_PROTOCOL, SSL_R_TLSV1_ALERT_PROTOCOL_VERSION, SSL_R_WRONG_SSL_VERSION,
        SSL_R_VERSION_TOO_LOW, SSL_R_NO_PROTOCOLS_AVAILABLE}) {
    if (!errors.HasReason(ERR_LIB_SSL, reason)) continue;
    // The ServerHello's own version: record header (5), type (1), length (3).
    int version = 0;
    // Needs 11 bytes. Bytes 9 and 10 hold the version, after the 5-byte record header, the 1-byte
    // type and the 3-byte length. For bytes 03 01 the value is 0x0301, shown as "TLS 1.0"; a
    // shorter or different head leaves 0.
    if (head_.size() >= 11 && head_[0] == 0x16 && head_[5] == 0x02) {
      version = static_cast<unsigned char>(head_[9]) << 8 | static_cast<unsigned char>(head_[10]);
    }
    Fail(TlsFailure::kProtocolVersion,
         FormatText(msg::kTlsVersionTooOld, {OldVersionName(version)}));
  }
  // Only after FeedEnd: the transport ending during the handshake is named as such, not shown as
  // OpenSSL's error text.
  if (inputEnded_ && (sslError == SSL_ERROR_SYSCALL || sslError == SSL_ERROR_WANT_READ ||
                      errors.HasReason(ERR_LIB_SSL, SSL_R_UNEXPECTED_EOF_WHILE_READING))) {
    Fail(TlsFailure::kHandshake, msg::kTlsClosedInHandshake);
  }
  Fail(TlsFailure::kHandshake, FormatText(msg::kTlsHandshakeFailed, {errors.Text()}));
}

// ZERO_RETURN means a close_notify arrived. An EOF or a system error counts as a bare end only
// once input has ended; then the alert OpenSSL queued since mark is dropped, since no peer is left
// to read it. Anything else is recorded in failure_ but not thrown, so Read can first return data
// it already holds.
void TlsSession::Impl::EndOrFail(int sslError, std::size_t mark) {
  if (sslError == SSL_ERROR_ZERO_RETURN) {
    closed_ = ReadStatus::kCloseNotify;
    return;
  }
  const OpenSslErrors errors = OpenSslErrors::Take();
  if (inputEnded_ && (sslError == SSL_ERROR_SYSCALL ||
                      errors.HasReason(ERR_LIB_SSL, SSL_R_UNEXPECTED_EOF_WHILE_READING))) {
    closed_ = ReadStatus::kEndWithoutClose;
    DropOutputSince(mark);
    return;
  }
  failure_ = std::make_exception_ptr(
      TlsError(TlsFailure::kProtocol, FormatText(msg::kTlsProtocolError, {errors.Text()})));
}

// Encrypts at most kOutputLimit bytes per call and returns how many it took. It returns 0 while
// pending ciphertext has reached kOutputLimit, so the caller must drain PendingOutput first. The
// check is made before encrypting, so pending output can pass the limit after a call.
std::size_t TlsSession::Impl::Write(std::string_view plaintext) {
  ThrowIfFailed();
  // A caller's mistake: refused, but the session stays usable.
  if (!handshakeDone_) throw TlsError(TlsFailure::kProtocol, msg::kTlsNotReady);
  const std::size_t pending = out_.size() - outBegin_;
  if (plaintext.empty() || pending >= kOutputLimit) return 0;
  const std::size_t take = std::min(plaintext.size(), kOutputLimit);
  Lib().ERR_clear_error();
  std::size_t written = 0;
  // The BIO takes every byte, so one call encrypts all of take.
  if (Lib().SSL_write_ex(ssl_.get(), plaintext.data(), take, &written) != 1) {
    Fail(TlsFailure::kProtocol, FormatText(msg::kTlsProtocolError, {OpenSslErrors::Take().Text()}));
  }
  Lib().ERR_clear_error();
  return written;
}

// Collects plaintext across records until length is met, OpenSSL needs more input, or an end or a
// failure is noted. Data comes first: a stored failure is thrown, and a noted end returned, only
// by a call that finds no data.
ReadResult TlsSession::Impl::Read(char* buffer, std::size_t length) {
  ThrowIfFailed();
  // A caller's mistake: refused, but the session stays usable.
  if (!handshakeDone_) throw TlsError(TlsFailure::kProtocol, msg::kTlsNotReady);
  std::size_t total = 0;
  // Whole records until the buffer is full or the input runs out; an end or
  // a failure after some data waits for the next call.
  while (total < length && !closed_ && !failure_) {
    Lib().ERR_clear_error();
    // Taken before each SSL_read_ex, so EndOrFail drops only the output queued by this read.
    const std::size_t mark = outQueued_;
    std::size_t count = 0;
    const int result = Lib().SSL_read_ex(ssl_.get(), buffer + total, length - total, &count);
    if (result == 1) {
      total += count;
      continue;
    }
    const int sslError = Lib().SSL_get_error(ssl_.get(), result);
    // WANT_READ is the normal pause: the buffered ciphertext does not yet hold a whole record.
    if (sslError == SSL_ERROR_WANT_READ) break;
    EndOrFail(sslError, mark);
  }
  Lib().ERR_clear_error();
  if (total > 0) return {ReadStatus::kData, total};
  ThrowIfFailed();
  if (closed_) return {*closed_, 0};
  return {ReadStatus::kNeedInput, 0};
}

// Peeks one byte without consuming it, so OpenSSL processes the buffered records. SSL_pending then
// counts decrypted bytes, and a close or a failure gets noted. Skipped when plaintext is already
// pending or the session can read no further.
void TlsSession::Impl::Advance() {
  if (!handshakeDone_ || closed_ || failure_ || Lib().SSL_pending(ssl_.get()) > 0) return;
  char byte;
  const std::size_t length = 1;
  std::size_t count = 0;
  Lib().ERR_clear_error();
  const std::size_t mark = outQueued_;
  const int result = Lib().SSL_peek_ex(ssl_.get(), &byte, length, &count);
  if (result != 1) {
    const int sslError = Lib().SSL_get_error(ssl_.get(), result);
    if (sslError != SSL_ERROR_WANT_READ) EndOrFail(sslError, mark);
  }
  Lib().ERR_clear_error();
}

// Queues one close_notify into out_ and never waits for the peer's. Skipped before the handshake,
// after a failure, after the peer ended without close_notify, and on any second call.
void TlsSession::Impl::Shutdown() {
  if (!ssl_ || !handshakeDone_ || failure_ || shutdownSent_ ||
      closed_ == ReadStatus::kEndWithoutClose) {
    return;
  }
  shutdownSent_ = true;
  Lib().ERR_clear_error();
  Lib().SSL_shutdown(ssl_.get());
  Lib().ERR_clear_error();
}

// Removes from the tail what was queued since mark, but never more than is still pending. With
// mark at 500, a 31-byte alert (outQueued_ 531) and 40 bytes pending, the last 31 go; if only 10
// were still pending, only those 10 go.
void TlsSession::Impl::DropOutputSince(std::size_t mark) {
  const std::size_t added = std::min(outQueued_ - mark, out_.size() - outBegin_);
  out_.resize(out_.size() - added);
  outQueued_ -= added;
}

// Returns at least minimum free bytes after the unread input. When no input is unread, both ends
// reset to 0; otherwise unread bytes move to the front before the buffer grows. With size 32768,
// begin 30000, end 32000 and minimum 32768, 2000 bytes move to the front and the buffer grows to
// 34768. The span is invalid after the next call.
std::span<char> TlsSession::Impl::InputSpace(std::size_t minimum) {
  if (inBegin_ == inEnd_) inBegin_ = inEnd_ = 0;
  if (in_.size() - inEnd_ < minimum) {
    if (inBegin_ > 0) {
      std::memmove(in_.data(), in_.data() + inBegin_, inEnd_ - inBegin_);
      inEnd_ -= inBegin_;
      inBegin_ = 0;
    }
    if (in_.size() - inEnd_ < minimum) in_.resize(inEnd_ + minimum);
  }
  return {in_.data() + inEnd_, in_.size() - inEnd_};
}

void TlsSession::Impl::CommitInput(std::size_t count) {
  // Clamped, so a count larger than the span handed out cannot move inEnd_ past the buffer.
  count = std::min(count, in_.size() - inEnd_);
  // Copies the first kHeadSize bytes of the stream aside for CheckNotPlainText and for the version
  // FailHandshake shows.
  if (head_.size() < kHeadSize) {
    head_.append(in_.data() + inEnd_, std::min(count, kHeadSize - head_.size()));
  }
  inEnd_ += count;
}

// When everything has been sent, the buffer starts again empty. Otherwise sent bytes are erased
// once they are at least kCompactAt and half the buffer, e.g. 70000 sent of 120000. outQueued_
// counts every byte either way, so marks stay valid across compaction.
void TlsSession::Impl::AppendOutput(const char* data, std::size_t length) {
  if (outBegin_ == out_.size()) {
    out_.clear();
    outBegin_ = 0;
  } else if (outBegin_ >= kCompactAt && outBegin_ * 2 >= out_.size()) {
    out_.erase(0, outBegin_);
    outBegin_ = 0;
  }
  out_.append(data, length);
  outQueued_ += length;
}

void TlsSession::Impl::ConsumeOutput(std::size_t count) {
  outBegin_ += std::min(count, out_.size() - outBegin_);
  if (outBegin_ == out_.size()) {
    out_.clear();
    outBegin_ = 0;
  }
}

// Always takes every byte, so OpenSSL never sees a short write.
int TlsSession::Impl::BioWrite(BIO* bio, const char* data, std::size_t length,
                               std::size_t* written) {
  static_cast<Impl*>(Lib().BIO_get_data(bio))->AppendOutput(data, length);
  *written = length;
  return 1;
}

// Hands OpenSSL buffered ciphertext. If the buffer is empty before FeedEnd, it sets the retry
// flags so OpenSSL reports WANT_READ. If it is empty after FeedEnd, it returns 0 without them, and
// BIO_CTRL_EOF reports the end.
int TlsSession::Impl::BioRead(BIO* bio, char* data, std::size_t length, std::size_t* read) {
  auto* self = static_cast<Impl*>(Lib().BIO_get_data(bio));
  // Cleared first, so a retry request left by an earlier empty read does not linger.
  Lib().BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
  const std::size_t count = std::min(length, self->inEnd_ - self->inBegin_);
  *read = count;
  if (count == 0) {
    // Without the retry flag, and with BIO_eof true, OpenSSL sees the end.
    if (!self->inputEnded_) Lib().BIO_set_flags(bio, BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY);
    return 0;
  }
  std::memcpy(data, self->in_.data() + self->inBegin_, count);
  self->inBegin_ += count;
  return 1;
}

// FLUSH succeeds at once, since written bytes are already in out_. EOF is true only after FeedEnd
// with the input used up. The two pending queries report the two buffers, and any other command
// gets 0.
long TlsSession::Impl::BioControl(BIO* bio, int command, long, void*) {
  const auto* self = static_cast<const Impl*>(Lib().BIO_get_data(bio));
  switch (command) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_EOF:
      return self->inputEnded_ && self->inBegin_ == self->inEnd_ ? 1 : 0;
    case BIO_CTRL_PENDING:
      return static_cast<long>(self->inEnd_ - self->inBegin_);
    case BIO_CTRL_WPENDING:
      return static_cast<long>(self->out_.size() - self->outBegin_);
    default:
      return 0;
  }
}

// Compares only the SHA-256 of the certificate being verified with the configured pin; the chain
// is not checked. A mismatch, or no pin set at all, rejects the certificate and sets
// fingerprintMismatch_ for FailHandshake.
int TlsSession::Impl::VerifyFingerprint(X509_STORE_CTX* store, void* arg) {
  auto* self = static_cast<Impl*>(arg);
  self->seenFingerprint_ = FingerprintOf(Lib().X509_STORE_CTX_get0_cert(store));
  if (self->seenFingerprint_ && self->seenFingerprint_ == self->settings_.Fingerprint()) {
    Lib().X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
  }
  self->fingerprintMismatch_ = true;
  Lib().X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

TlsSession::TlsSession(TlsSettings settings) : impl_(std::make_unique<Impl>(std::move(settings))) {}
TlsSession::~TlsSession() = default;
// Moving a TlsSession moves only the pointer, so the Impl address OpenSSL holds stays valid.
TlsSession::TlsSession(TlsSession&&) noexcept = default;
TlsSession& TlsSession::operator=(TlsSession&&) noexcept = default;

const TlsSettings& TlsSession::Settings() const {
  return impl_->settings_;
}
void TlsSession::Prepare() {
  impl_->Prepare();
}
HandshakeStatus TlsSession::Handshake() {
  return impl_->Handshake();
}
bool TlsSession::HandshakeDone() const {
  return impl_->handshakeDone_;
}

// Copies ciphertext in through the same InputSpace and CommitInput pair the transport uses.
void TlsSession::Feed(std::string_view ciphertext) {
  if (ciphertext.empty()) return;
  std::span<char> space = impl_->InputSpace(ciphertext.size());
  std::memcpy(space.data(), ciphertext.data(), ciphertext.size());
  impl_->CommitInput(ciphertext.size());
}
std::span<char> TlsSession::InputSpace(std::size_t minimum) {
  return impl_->InputSpace(minimum);
}
void TlsSession::CommitInput(std::size_t count) {
  impl_->CommitInput(count);
}
// From now on, BioRead reports the end once the buffered bytes are used up.
void TlsSession::FeedEnd() {
  impl_->inputEnded_ = true;
}

// A view into out_. A later write, consume or compaction may move or clear it, so the view must
// not be kept across those calls.
std::string_view TlsSession::PendingOutput() const {
  return std::string_view(impl_->out_).substr(impl_->outBegin_);
}
void TlsSession::ConsumeOutput(std::size_t count) {
  impl_->ConsumeOutput(count);
}

std::size_t TlsSession::Write(std::string_view plaintext) {
  return impl_->Write(plaintext);
}
ReadResult TlsSession::Read(void* buffer, std::size_t length) {
  return impl_->Read(static_cast<char*>(buffer), length);
}

// Advance may record a close or a failure, and the second check throws a failure it found.
std::size_t TlsSession::PendingPlaintext() {
  impl_->ThrowIfFailed();
  impl_->Advance();
  impl_->ThrowIfFailed();
  return impl_->handshakeDone_ ? static_cast<std::size_t>(Lib().SSL_pending(impl_->Ssl())) : 0;
}

// Also true on a failure or the peer's end, so the caller calls Read and learns of them there.
bool TlsSession::ReadReady() {
  if (!impl_->handshakeDone_) return false;
  impl_->Advance();
  return impl_->failure_ || impl_->closed_ || Lib().SSL_pending(impl_->Ssl()) > 0;
}

void TlsSession::Shutdown() {
  impl_->Shutdown();
}

// Version, Cipher, PeerSubject and PeerFingerprint each give an empty string before the handshake
// completes.
std::string TlsSession::Version() const {
  return impl_->handshakeDone_ ? Lib().SSL_get_version(impl_->Ssl()) : std::string();
}

std::string TlsSession::Cipher() const {
  return impl_->handshakeDone_
             ? Lib().SSL_CIPHER_get_name(Lib().SSL_get_current_cipher(impl_->Ssl()))
             : std::string();
}

std::string TlsSession::PeerSubject() const {
  const X509* cert =
      impl_->handshakeDone_ ? Lib().SSL_get0_peer_certificate(impl_->Ssl()) : nullptr;
  if (cert == nullptr) return {};
  // A memory BIO collects the subject, printed in RFC 2253 form.
  std::unique_ptr<BIO, BioFree> text(Lib().BIO_new(Lib().BIO_s_mem()));
  if (!text || Lib().X509_NAME_print_ex(text.get(), Lib().X509_get_subject_name(cert), 0,
                                        XN_FLAG_RFC2253) < 0) {
    Lib().ERR_clear_error();
    return {};
  }
  char* data = nullptr;
  // On a memory BIO, BIO_CTRL_INFO points data at its contents and returns their length; a
  // negative length gives an empty string.
  const long length = Lib().BIO_ctrl(text.get(), BIO_CTRL_INFO, 0, &data);
  return std::string(data, static_cast<std::size_t>(std::max(length, 0L)));
}

std::string TlsSession::PeerFingerprint() const {
  const X509* cert =
      impl_->handshakeDone_ ? Lib().SSL_get0_peer_certificate(impl_->Ssl()) : nullptr;
  const auto fingerprint = FingerprintOf(cert);
  return fingerprint ? fingerprint->Text() : std::string();
}

}  // namespace quillo
