/*
 * Joins SmtpClient to the tls layer. MakeTlsWrapper yields a callable that wraps a plain transport
 * in a TlsIOHandler, runs the handshake and reports its details. The MailClient constructor
 * installs a wrapper that builds such a callable from the current tls_ at each handshake.
 */
#include "client/mail_client.h"

#include <memory>
#include <utility>

#include "tls/tls_io_handler.h"

namespace quillo {

TlsWrapper MakeTlsWrapper(TlsSettings settings) {
  return [settings = std::move(settings)](std::unique_ptr<IOHandler> plain, Deadline whole,
                                          TimeLimit eachWait) {
    auto tls = std::make_unique<TlsIOHandler>(std::move(plain), settings);
    // The handshake runs under both the whole deadline and the per-wait limit; the details are
    // read only after it returns.
    tls->Handshake(whole, eachWait);
    TlsDetails details{tls->Version(), tls->Cipher(), tls->PeerSubject(), tls->PeerFingerprint()};
    return SecuredTransport{std::move(tls), std::move(details)};
  };
}

MailClient::MailClient() {
  // Neither copyable nor movable, so this stays valid for the wrapper's life.
  SetTlsWrapper([this](std::unique_ptr<IOHandler> plain, Deadline whole, TimeLimit eachWait) {
    // The copy lets an empty host take Host() while tls_ keeps its empty host, so a later change
    // of Host() still applies at the next handshake.
    TlsSettings settings = tls_;
    if (settings.Host().empty()) settings.SetHost(Host());
    return MakeTlsWrapper(std::move(settings))(std::move(plain), whole, eachWait);
  });
}

}  // namespace quillo
