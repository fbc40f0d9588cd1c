// The SMTP session: construction, settings, connect with greeting and EHLO
// or HELO, the command/reply exchange with its transcript, and QUIT.
#include "smtp/smtp_client.h"

#include <exception>
#include <utility>
#include <vector>

#include "util/errors.h"

namespace quillo {
namespace {

// What stands in a server's text where it repeats a form of the secret.
constexpr std::string_view kSecretFormShown = "<credentials>";

}  // namespace

// The set is built with an explicit length of 3 so that NUL is one of the searched characters; a
// plain literal would end before it.
void CheckCommandText(std::string_view text) {
  if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    throw UnsafeCommandText();
  }
}

std::string DefaultHeloName(std::string_view hostName,
                            const std::optional<IpAddress>& localAddress) {
  if (hostName.find('.') != std::string_view::npos || !localAddress) return std::string(hostName);
  if (localAddress->family != kAddressFamilyInet6) return "[" + localAddress->text + "]";
  // A zone ("%eth0") means something only on this machine.
  const std::string_view text(localAddress->text);
  // With no '%', find returns npos and substr keeps the whole text.
  return "[IPv6:" + std::string(text.substr(0, text.find('%'))) + "]";
}

SmtpClient::SmtpClient() {
  connection_.SetPort(25);
}

// This setter and SetUseEhlo keep one rule between them: a method other than atNone never stands
// with EHLO off.
void SmtpClient::SetAuthenticationType(AuthMethod method) {
  authenticationType_ = method;
  if (method != AuthMethod::atNone) useEhlo_ = true;
}

void SmtpClient::SetUseEhlo(bool useEhlo) {
  useEhlo_ = useEhlo;
  // This stores atNone as a set value, not an empty optional.
  if (!useEhlo) authenticationType_ = AuthMethod::atNone;
}

void SmtpClient::NoteCommand(std::string_view shownLine) {
  lastCommand_ = shownLine;
  if (observer_) observer_->OnCommand(shownLine);
}

// Rethrowing the exception in flight is the only way to inspect it. Outside a catch block the bare
// throw calls std::terminate. The catch-all keeps this noexcept for failures that are not
// MailError.
void SmtpClient::MarkStep() const noexcept {
  try {
    throw;
  } catch (MailError& e) {
    if (e.Step() == SessionStep::kNone) e.SetStep(step_);
  } catch (...) {
  }
}

void SmtpClient::SetEncryption(TlsMode mode) {
  encryption_ = mode;
  // STARTTLS is checked against capabilities_, which only an accepted EHLO fills.
  if (mode == TlsMode::kStartTls) useEhlo_ = true;
}

bool SmtpClient::Secure() const {
  const IOHandler* handler = connection_.GetIOHandler();
  return handler != nullptr && handler->Secure();
}

void SmtpClient::WriteCommand(std::string_view command, Shown shown) {
  CheckCommandText(command);
  // The text is checked before the TLS guard and NoteCommand, so a refused line is neither shown
  // nor written.
  if (encryption_ != TlsMode::kNone && !Secure()) CheckAllowedBeforeTls(command);
  NoteCommand(shown.placeholder.empty() ? command : shown.placeholder);
  if (shown.placeholder.empty()) {
    connection_.WriteLine(command);
    return;
  }
  // Of "AUTH NAME RESPONSE" the response alone, so that an echo still shows
  // the mechanism.
  const bool withResponse = command.starts_with("AUTH ") && command.rfind(' ') > 4;
  NoteSecretForm(withResponse ? command.substr(command.rfind(' ') + 1) : command);
  // The line carries a secret, so the copy with its CR LF is wiped too.
  Secret line = Secret::WithCapacity(command.size() + 2);
  line.Append(command);
  line.Append("\r\n");
  connection_.WriteBytes(line.View());
}

void SmtpClient::NoteSecretForm(std::string_view form) {
  if (form.empty()) return;
  for (const Secret& known : secretForms_) {
    if (known.View() == form) return;
  }
  // Entries as long or longer are skipped, so the list stays longest first and equal lengths keep
  // their order. MaskSecretForms takes the first match: with "abcdef" and "abc", "xabcdefy"
  // becomes "x<credentials>y" rather than leaving "def".
  auto at = secretForms_.begin();
  while (at != secretForms_.end() && at->Size() >= form.size()) ++at;
  secretForms_.insert(at, Secret(form));
}

std::string SmtpClient::MaskSecretForms(std::string_view text) const {
  std::string masked;
  masked.reserve(text.size());
  std::size_t i = 0;
  // Forms are never empty, so each pass advances i by a match or by one character.
  while (i < text.size()) {
    bool found = false;
    for (const Secret& form : secretForms_) {
      if (text.substr(i, form.Size()) == form.View()) {
        masked += kSecretFormShown;
        i += form.Size();
        found = true;
        break;
      }
    }
    if (!found) masked += text[i++];
  }
  return masked;
}

void SmtpClient::ReceiveReply() {
  try {
    connection_.ReceiveReply();
  } catch (const MalformedReply& e) {
    // The malformed line is rebuilt with its secrets masked before it leaves, but only when there
    // is something to mask.
    if (secretForms_.empty()) throw;
    throw MalformedReply(MaskSecretForms(e.Line()));
  }
  if (!secretForms_.empty()) {
    // A server that repeats the AUTH line puts the secret in its text.
    Reply reply = LastReply();
    std::vector<std::string> text;
    for (const std::string& line : reply.Text()) text.push_back(MaskSecretForms(line));
    reply.SetText(std::move(text));
    // The masked copy replaces the connection's last reply, so LastReply, the transaction and the
    // observer never see the raw text.
    connection_.RestoreLastReply(std::move(reply));
  }
  // Replies read during QUIT are kept out of the transaction.
  if (recording_ && step_ != SessionStep::kQuit) transaction_.AddReply(lastCommand_, LastReply());
  if (observer_) observer_->OnReply(LastReply());
}

int SmtpClient::ReadReply(ReplyCodes accepted) {
  try {
    ReceiveReply();
    return connection_.CheckReply(LastReply().NumericCode(), accepted);
  } catch (...) {
    MarkStep();
    throw;
  }
}

int SmtpClient::SendCommand(std::string_view command, ReplyCodes accepted, Shown shown) {
  try {
    WriteCommand(command, shown);
  } catch (...) {
    MarkStep();
    throw;
  }
  return ReadReply(accepted);
}

// Any code is returned unchecked; the caller decides, as Hello does with EHLO.
int SmtpClient::SendCommand(std::string_view command, AnyReply, Shown shown) {
  try {
    WriteCommand(command, shown);
    ReceiveReply();
  } catch (...) {
    MarkStep();
    throw;
  }
  return LastReply().NumericCode();
}

bool SmtpClient::Hello() {
  step_ = SessionStep::kEhlo;
  // The capabilities are reset first, so a HELO fallback leaves none from an earlier EHLO.
  capabilities_ = Capabilities();
  const std::string name =
      !heloName_.empty()
          ? heloName_
          : DefaultHeloName(hostNameSource_ ? hostNameSource_() : connection_.LocalHostName(),
                            connection_.LocalAddress());
  // Any EHLO reply but 250 falls back to HELO, which must be answered 250.
  if (useEhlo_ && SendCommand("EHLO " + name, kAnyReply) == 250) {
    capabilities_ = Capabilities::FromEhloReply(LastReply().Text());
    return true;
  }
  SendCommand("HELO " + name, {250});
  return false;
}

void SmtpClient::Connect(TimeLimit limit) {
  CheckCommandText(heloName_);
  lastCommand_.clear();
  quitSent_ = false;
  // A session that Send ended leaves nothing of itself to the next one.
  authDone_ = false;
  authenticatedWith_ = AuthMethod::atNone;
  step_ = SessionStep::kConnect;
  // This check runs before the TCP connect, so no socket is opened for a session that could never
  // be secured.
  if (encryption_ != TlsMode::kNone && !tlsWrapper_) {
    throw TlsModeError(TlsModeFailure::kNoTlsWrapper, msg::kNoTlsWrapper);
  }
  try {
    connection_.Connect(limit);
  } catch (...) {
    MarkStep();
    throw;
  }
  try {
    // Implicit TLS comes before the greeting; STARTTLS comes after the first EHLO.
    if (encryption_ == TlsMode::kImplicit) SecureConnection(limit);
    ReadGreeting();
    const bool ehloAccepted = Hello();
    if (encryption_ == TlsMode::kStartTls) StartTls(limit, ehloAccepted);
  } catch (const TlsModeError&) {
    MarkStep();
    DisconnectKeepingFailure();
    throw;
  } catch (const TlsError&) {
    MarkStep();
    DisconnectKeepingFailure();
    throw;
  } catch (...) {
    MarkStep();
    // A failure of this Disconnect replaces the first one.
    Disconnect();
    throw;
  }
}

void SmtpClient::DisconnectKeepingFailure() noexcept {
  try {
    Disconnect();
  } catch (...) {
  }
}

void SmtpClient::Disconnect() {
  std::exception_ptr failure;
  try {
    // QUIT goes through neither NoteCommand nor the transcript record, so LastCommand still names
    // the command that failed.
    if (connection_.Connected() && !quitSent_) {
      step_ = SessionStep::kQuit;
      if (observer_) observer_->OnCommand("QUIT");
      connection_.WriteLine("QUIT");
    }
  } catch (...) {
    MarkStep();
    // The failure is kept until the auth state is reset and the connection closed, which happens
    // on every path.
    failure = std::current_exception();
  }
  authDone_ = false;
  authenticatedWith_ = AuthMethod::atNone;
  connection_.Disconnect();
  if (failure) std::rethrow_exception(failure);
}

std::string SmtpClient::Verify(std::string_view name) {
  step_ = SessionStep::kVerify;
  SendCommand("VRFY " + std::string(name), {250, 251});
  const std::vector<std::string>& text = LastReply().Text();
  // A reply with no text lines gives an empty string.
  return text.empty() ? std::string() : text.front();
}

void SmtpClient::Expand(std::string_view name) {
  step_ = SessionStep::kExpand;
  SendCommand("EXPN " + std::string(name), {250, 251});
}

void SmtpClient::Assign(const SmtpClient& source) {
  // As set, unset included, so that the target keeps the same defaults.
  authenticationType_ = source.authenticationType_;
  authFallback_ = source.authFallback_;
  if (AuthenticationType() != AuthMethod::atNone) useEhlo_ = true;
  SetHost(source.Host());
  SetMailAgent(source.MailAgent());
  // Forms noted for the previous secret do not carry over to the copied one.
  secretForms_.clear();
  secret_ = Secret(source.secret_.View());
  credentialKind_ = source.credentialKind_;
  SetPort(source.Port());
  SetUsername(source.Username());
}

}  // namespace quillo
