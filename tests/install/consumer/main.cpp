// Composes a message with the installed library and writes it to standard
// output as it would follow DATA. Given HOST PORT USER PASSWORD, it then sends
// the message over STARTTLS with nothing set but those and the mode.
#include <quillo/client/mail_client.h>
#include <quillo/message/message.h>
#include <quillo/message/message_client.h>
#include <quillo/tls/tls_session.h>
#include <quillo/tls/tls_settings.h>
#include <quillo/util/byte_sink.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

// Only include/ is on the path: a name as generic as util/strings.h is not.
#if __has_include("util/strings.h")
#error "the installed library puts a folder inside include/quillo/ on the include path"
#endif

int main(int argc, char** argv) {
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
  // A TLS session makes its OpenSSL context: the TLS layer loads the
  // system's library then, with nothing more on the link line.
  quillo::TlsSettings settings;
  settings.SetHost("localhost");
  settings.UseNoCheck();
  quillo::TlsSession session(settings);
  session.Prepare();
  if (argc != 5) return 0;
  quillo::MailClient client;
  client.SetHost(argv[1]);
  client.SetPort(std::atoi(argv[2]));
  client.SetEncryption(quillo::TlsMode::kStartTls);
  client.SetUsername(argv[3]);
  client.SetPassword(argv[4]);
  try {
    client.Connect();
    client.Send(message);
    client.Disconnect();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "consumer: %s\n", e.what());
    return 1;
  }
  return 0;
}
