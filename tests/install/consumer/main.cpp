// Composes a message with the installed library and writes it to standard
// output as it would follow DATA.
#include <quillo/client/mail_client.h>
#include <quillo/message/message.h>
#include <quillo/message/message_client.h>
#include <quillo/tls/tls_session.h>
#include <quillo/tls/tls_settings.h>
#include <quillo/util/byte_sink.h>

#include <cstdio>

int main() {
  quillo::Message message;
  message.From().SetAddress("alice@example.org");
  message.Recipients().Add().SetAddress("bob@example.org");
  message.SetSubject("Hello from a consumer");
  message.SetBody(quillo::LineList{"first line", ".second line"});
  quillo::StringSink sink;
  quillo::MessageClient writer(sink);
  writer.WriteMessage(message);
  writer.Finish();
  std::fwrite(sink.Text().data(), 1, sink.Text().size(), stdout);
  // A TLS session makes its OpenSSL context: the TLS layer links with its
  // dependency.
  quillo::TlsSettings settings;
  settings.SetHost("localhost");
  settings.UseNoCheck();
  quillo::TlsSession session(settings);
  session.Prepare();
  // The client links the TLS layer with the session: STARTTLS needs only
  // its mode.
  quillo::MailClient client;
  client.SetHost("localhost");
  client.SetEncryption(quillo::TlsMode::kStartTls);
  return 0;
}
