// The SMTP client: opens a session over its connection (greeting, EHLO or
// HELO, the offered authentication schemes, STARTTLS or implicit TLS),
// authenticates (LOGIN, PLAIN, XOAUTH2, OAUTHBEARER), runs mail
// transactions, VRFY and EXPN, and closes the session with QUIT.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "message/message.h"
#include "message/message_client.h"
#include "net/tcp_client.h"
#include "smtp/auth_method.h"
#include "smtp/capabilities.h"
#include "smtp/envelope.h"
#include "smtp/message_source.h"
#include "smtp/sasl.h"
#include "smtp/transaction.h"
#include "smtp/transcript.h"
#include "util/errors.h"
#include "util/secret.h"

namespace quillo {

// Receives one line to show the user, e.g. that the session goes on without
// authentication.
using WarningHandler = std::function<void(std::string_view)>;

// How the session is encrypted.
enum class TlsMode {
  kNone,      // plain text throughout
  kStartTls,  // STARTTLS after EHLO, required: never goes on in plain text
  kImplicit,  // TLS from the first byte, before the greeting
};

// What Send does when the server takes some recipients and refuses others.
enum class PartialRefusal {
  kAbandon,         // the message goes to nobody; Send raises the first refusal
  kSendToAccepted,  // the message goes to the recipients taken
};

// What Send does with the DSN parameters of an envelope when the server does
// not offer DSN.
enum class DsnFallback {
  kLeaveOut,  // sends without them, with a warning
  kFail,      // throws DsnNotOffered before MAIL
};

// Whether Send ends the session after the message.
enum class AfterMessage {
  kQuit,      // QUIT, its 221 read: every reply accounted for
  kStayOpen,  // for another transaction; the caller ends the session
};

// A transport after its TLS handshake, and what the handshake agreed on.
struct SecuredTransport {
  std::unique_ptr<IOHandler> handler;
  TlsDetails details;
};

// Takes over an open plain transport, runs the TLS handshake (all of it by
// whole, each wait for the server at most eachWait) and returns the encrypted
// transport. Throws TlsError, and the transport's failures; the plain
// transport is freed then. MailClient (the client layer) installs one over
// OpenSSL.
using TlsWrapper = std::function<SecuredTransport(std::unique_ptr<IOHandler> plain, Deadline whole,
                                                  TimeLimit eachWait)>;

struct AuthExchangeEnd;

// Every command goes through SendCommand, which refuses a command line
// holding CR, LF or NUL with UnsafeCommandText before writing anything, so
// no outside text can add a command of its own. Rejected replies raise
// ReplyError with the server's code; connection failures pass out unchanged
// but for their Step(), which names the session step they came in.
class SmtpClient {
 public:
  // Port 25, EHLO, no authentication.
  SmtpClient();

  // The connection the session runs over: its server, time limits, buffer
  // sizes, transport and notifications.
  TcpClient& Connection() { return connection_; }
  const TcpClient& Connection() const { return connection_; }
  const std::string& Host() const { return connection_.Host(); }
  void SetHost(std::string_view host) { connection_.SetHost(host); }
  int Port() const { return connection_.Port(); }
  void SetPort(int port) { connection_.SetPort(port); }

  // Any method but atNone also switches UseEhlo on. Until one is set, a user
  // name or secret alone authenticates as AuthSettingsFor chooses for the
  // credential (a password: LOGIN, else PLAIN), and the fallback defaults to
  // kChooseOrFail: credentials given are never silently left out.
  AuthMethod AuthenticationType() const { return authenticationType_.value_or(AuthMethod::atNone); }
  void SetAuthenticationType(AuthMethod method);
  // What Send does when the server does not offer AuthenticationType;
  // kSkipSilently by default once a method is set.
  AuthFallback AuthenticationFallback() const {
    return authFallback_.value_or(AuthFallback::kSkipSilently);
  }
  void SetAuthenticationFallback(AuthFallback fallback) { authFallback_ = fallback; }
  // Both settings at once, e.g. from AuthSettingsFor.
  void SetAuthentication(const AuthSettings& settings);
  // The "X-Mailer" text of every message sent; empty removes the header.
  const std::string& MailAgent() const { return mailAgent_; }
  void SetMailAgent(std::string_view agent) { mailAgent_ = agent; }
  // The name for EHLO and HELO; empty: DefaultHeloName of the local host
  // name and the connection's local address.
  const std::string& HeloName() const { return heloName_; }
  void SetHeloName(std::string_view name) { heloName_ = name; }
  // Where the default HELO name takes the host name from: the machine's name
  // unless a test sets another source.
  using HostNameSource = std::function<std::string()>;
  void SetHostNameSource(HostNameSource source) { hostNameSource_ = std::move(source); }
  // Off also sets AuthenticationType to atNone.
  bool UseEhlo() const { return useEhlo_; }
  void SetUseEhlo(bool useEhlo);
  // The user name of every mechanism.
  const std::string& Username() const { return username_; }
  void SetUsername(std::string_view username) { username_ = username; }
  // The secret AUTH sends: a password or an OAuth access token, held wiped.
  // Setting one replaces the other; each reads empty while the other is set.
  std::string_view Password() const;
  void SetPassword(std::string_view password) { SetPassword(Secret(password)); }
  void SetPassword(Secret password);
  std::string_view OAuthToken() const;
  void SetOAuthToken(std::string_view token) { SetOAuthToken(Secret(token)); }
  void SetOAuthToken(Secret token);
  // Which of the two the secret is; kPassword by default.
  CredentialKind Credential() const { return credentialKind_; }
  // A new access token in place of one the server refused (535, or an error
  // challenge with status 401 or invalid_token); nothing when none can be
  // had. Called at most once per Authenticate, whose exchange then runs
  // again with it on the same connection. Unset: a refusal is final.
  using TokenRenewal = std::function<std::optional<Secret>()>;
  void SetTokenRenewal(TokenRenewal renewal) { tokenRenewal_ = std::move(renewal); }
  // kAbandon by default.
  PartialRefusal RecipientRefusal() const { return recipientRefusal_; }
  void SetRecipientRefusal(PartialRefusal refusal) { recipientRefusal_ = refusal; }
  // kLeaveOut by default.
  DsnFallback DsnUnavailable() const { return dsnFallback_; }
  void SetDsnUnavailable(DsnFallback fallback) { dsnFallback_ = fallback; }
  // The recipients the last Send had refused, in the order of their RCPTs.
  const std::vector<RefusedRecipient>& RefusedRecipients() const {
    return transaction_.RefusedRecipients();
  }
  // Gets the warnings of the session (authentication skipped); none by default.
  void SetOnWarning(WarningHandler handler) { onWarning_ = std::move(handler); }
  // What the last EHLO reply offered; nothing after HELO.
  const Capabilities& ServerCapabilities() const { return capabilities_; }
  // The schemes of the last EHLO reply, upper-case, each once.
  const std::vector<std::string>& OfferedAuthSchemes() const { return capabilities_.AuthSchemes(); }
  // Sees every command and reply; observed, not owned; null for none.
  void SetTranscriptObserver(TranscriptObserver* observer) { observer_ = observer; }
  // Authenticate has run on this connection.
  bool AuthDone() const { return authDone_; }
  // The method the server accepted on this connection; atNone before that.
  AuthMethod AuthenticatedWith() const { return authenticatedWith_; }
  // The last command line written, as the transcript shows it (a secret as
  // its placeholder, the end of data as "."); the QUIT of Disconnect is not
  // counted, so after a failure it names the command the failure answered.
  // Empty before the first command after Connect.
  const std::string& LastCommand() const { return lastCommand_; }
  // The last Send wrote the end of its message (the "." line or the last
  // BDAT chunk): a failure after this leaves unknown whether the server
  // delivered the message.
  bool EndOfDataSent() const { return endOfDataSent_; }

  // kNone by default. kStartTls also switches UseEhlo on. Every mode but
  // kNone needs a TlsWrapper, which MailClient has from the start.
  TlsMode Encryption() const { return encryption_; }
  void SetEncryption(TlsMode mode);
  // Secures the connection for kStartTls and kImplicit.
  void SetTlsWrapper(TlsWrapper wrapper) { tlsWrapper_ = std::move(wrapper); }
  // Whether the connection's transport is encrypted now.
  bool Secure() const;

  // TCP connect, greeting 220, EHLO (any reply; 250 opens the session) and
  // else HELO 250. Throws UnsafeCommandText for a HeloName holding CR, LF or
  // NUL before connecting, and what TcpClient::Connect throws. A failure
  // after the TCP connect (ReplyError, a lost connection) first runs
  // Disconnect, which sends QUIT while the connection stands.
  // With kImplicit the TLS handshake comes first, before the greeting. With
  // kStartTls, after EHLO: STARTTLS (220 required), a check that nothing
  // arrived after that reply, the handshake, and EHLO again with everything
  // learned before forgotten. The handshake as a whole is bounded by limit,
  // each of its waits by the read time-out. TLS failures are TlsModeError
  // (not offered, refused, data after the 220, a greeting that suggests the
  // other mode) and TlsError (kPlainTextPeer at step kConnect: with kImplicit
  // the port may want STARTTLS); QUIT
  // then goes out only to a plain-text server that accepted no STARTTLS,
  // and a failure of it never replaces them.
  void Connect(TimeLimit limit = kNoTimeLimit);
  // True while the connection stands.
  bool Connected() { return connection_.Connected(); }
  // Whether the last EHLO reply offered the method's mechanism; false for atNone.
  bool IsAuthSchemeOffered(AuthMethod method) const;
  // Runs the AUTH exchange of AuthenticationType (LOGIN: 334, 334, 235);
  // true when one ran and was accepted. With kFail it first throws
  // AuthNotOffered when the server does not offer the method; with
  // kChooseForCredential it takes the usual mechanism for the credential
  // instead, or, when none is offered, warns and runs none. Sets AuthDone,
  // also for atNone and when none ran. A reply that ends the exchange without
  // accepting it throws AuthenticationError (a ReplyError with the reply's
  // code; 535: rejected) carrying the reason; AuthDone then stays.
  bool Authenticate();
  // Writes QUIT (no reply read) while connected and no QUIT went out yet,
  // then closes (a TLS
  // transport sends its close_notify); AuthDone becomes false even when QUIT
  // fails, whose failure then passes out.
  void Disconnect();

  // One mail transaction: RSET, AUTH when configured and not done (and,
  // with kSkipSilently, offered; see Authenticate for the other fallbacks),
  // MAIL FROM, RCPT TO for the To, Cc and Bcc addresses in order, DATA, the
  // message with "X-Mailer" set to MailAgent, and the end-of-data line,
  // which must be answered 250. The data phase is one wmWrite work span of
  // the connection. MAIL and RCPT carry exactly one path each, built with
  // EnvelopeAddress from the sender's and each recipient's Address(); an
  // address that cannot be written so (CR, LF and NUL included) throws
  // EnvelopeAddressError before anything is written. The body goes as
  // PlanMessageBody plans it for the server's 8BITMIME (an HTML body as
  // PlanHtmlBody plans it), MAIL FROM carrying BODY=8BITMIME for an 8-bit
  // body; an address with non-ASCII text adds
  // SMTPUTF8 when offered and else throws SmtpUtf8NotOffered before anything
  // is written.
  // What the server offers shortens the dialogue. SIZE: MAIL carries SIZE=
  // the message's size (an upper estimate), and a message over the limit
  // throws MessageTooLarge before anything is written. PIPELINING: AUTH
  // first, then RSET, MAIL, every RCPT and DATA in one send; every reply is
  // read, and the first refusal is raised as without pipelining. A DATA
  // answered 354 after a refusal is ended with "." when no recipient was
  // taken, else the connection is closed so nothing is delivered.
  // CHUNKING: BDAT chunks of the gathered blocks instead of DATA, without
  // dot-stuffing, the last "BDAT n LAST"; no chunk leaves before MAIL and
  // every RCPT are answered, and with PIPELINING later ones do not wait for
  // each reply.
  // A refused recipient abandons the message (kAbandon: before any of it
  // is sent, or as for a refused envelope above); with kSendToAccepted it
  // goes on when at least one was taken, the refused ones listed in
  // RefusedRecipients.
  // With kQuit the session ends with the message: QUIT goes in the same
  // send as its end with PIPELINING, else after its reply, and must be
  // answered 221 (a server that closes instead is fine); the connection is
  // then closed. Any other reply in QUIT's place throws RepliesOutOfStep: a
  // server that answered a command twice, whose replies read cannot be
  // trusted; so does a reply beyond the pipelined envelope's, seen before the
  // message leaves. kStayOpen sends no QUIT and so cannot see the former.
  // The message's own envelope: Send(Envelope::FromMessage(message), the
  // message as MessageClient writes it), the Transaction left out.
  void Send(const Message& message, AfterMessage after = AfterMessage::kQuit);
  // The transaction above for envelope's paths and parameters, the message
  // from source. BODY, SMTPUTF8 and SIZE are set as the source and the
  // server need; the parameters of delivery status notifications go only to
  // a server that offers DSN, else DsnUnavailable says what happens.
  Transaction Send(const Envelope& envelope, MessageSource& source,
                   AfterMessage after = AfterMessage::kQuit);
  // VRFY (250 or 251); returns the text of the reply's first line.
  std::string Verify(std::string_view name);
  // EXPN (250 or 251); the expansion stays in LastReply's Text.
  void Expand(std::string_view name);

  // Copies AuthenticationType (switching UseEhlo on as its setter does) and
  // AuthenticationFallback, each unset when unset there, Host, MailAgent, the
  // password or token, Port and Username.
  void Assign(const SmtpClient& source);

  // Refuses a command line holding CR, LF or NUL (UnsafeCommandText), and
  // in a TLS mode any command but EHLO, HELO and STARTTLS before the
  // connection is encrypted (TlsModeError kNotSecure), then writes it and
  // reads the reply; the transcript shows it as shown says.
  int SendCommand(std::string_view command, ReplyCodes accepted, Shown shown = kShownAsSent);
  int SendCommand(std::string_view command, std::initializer_list<int> accepted,
                  Shown shown = kShownAsSent) {
    return SendCommand(command, ReplyCodes(accepted.begin(), accepted.size()), shown);
  }
  int SendCommand(std::string_view command, AnyReply, Shown shown = kShownAsSent);
  // Reads one reply, shows it to the transcript, then checks its code.
  int ReadReply(ReplyCodes accepted);
  int ReadReply(std::initializer_list<int> accepted) {
    return ReadReply(ReplyCodes(accepted.begin(), accepted.size()));
  }
  const Reply& LastReply() const { return connection_.LastReply(); }

 private:
  // Writes a checked command line and shows it to the transcript.
  void WriteCommand(std::string_view command, Shown shown);
  // Keeps a command line as LastCommand and shows it to the transcript.
  void NoteCommand(std::string_view shownLine);
  // Gives the failure being handled the current step unless a step inside
  // gave it one; call only in a catch block.
  void MarkStep() const noexcept;
  // Reads a reply into LastReply with every form of the secret in its text
  // masked; a line that is no reply throws MalformedReply, masked as well.
  void ReceiveReply();
  // Keeps form (the secret, its base64, a response) to be masked in what the
  // server sends from now on.
  void NoteSecretForm(std::string_view form);
  // Whether a TokenRenewal is due for the exchange that ended so.
  bool TokenRefused(const AuthExchangeEnd& end);
  // text with every noted form replaced by a placeholder.
  std::string MaskSecretForms(std::string_view text) const;
  // The method and fallback in force: as set, or the default for the
  // credentials when none was set.
  AuthSettings EffectiveAuthentication() const;
  // Whether Send authenticates now.
  bool AuthenticationDue() const;
  // Whether a path of the envelope needs SMTPUTF8; throws
  // SmtpUtf8NotOffered when one does and the server does not offer it.
  bool NeedsSmtpUtf8(const Envelope& envelope) const;
  // The envelope as it is written to this server: BODY, SMTPUTF8 and SIZE
  // set, DSN parameters left out when not offered.
  Envelope EnvelopeToWrite(const Envelope& envelope, MessageSource& source);
  // MAIL and every RCPT, each line checked: what both paths write.
  std::vector<std::string> EnvelopeCommands(const Envelope& envelope) const;
  // The mechanism Authenticate runs now; nothing when it runs none.
  std::optional<SaslMechanism> SettleMechanism();

  // EHLO, else HELO; true when EHLO was accepted.
  bool Hello();

  // The transaction's steps (transaction.cpp).
  enum class Pipelined { kNo, kYes };
  enum class Pending { kRecipient, kQuit, kOther };
  // A command written whose reply is still to be read; accepted empty: any.
  struct PendingReply {
    std::string shown;
    std::vector<int> accepted;
    Pending kind;
    SessionStep step;
  };
  // The first reply of a pipelined group that refused its command.
  struct Refusal {
    std::string shown;
    Reply reply;
    SessionStep step;
  };
  // The SIZE= value when the server offers SIZE; throws MessageTooLarge.
  std::optional<uint64_t> AnnouncedSize(MessageSource& source);
  // The message after DATA's 354, the end of data and its 250.
  void SendDotStuffed(MessageSource& source, Pipelined pipelined);
  // The message as BDAT chunks, and every reply still to come.
  void SendChunks(MessageSource& source, Pipelined pipelined);
  void WriteChunk(std::string_view bytes, bool last, Pipelined pipelined);
  // Whether QUIT goes in the same send as the end of the message.
  bool QuitWithMessage(Pipelined pipelined) const;
  // QUIT went out with the end of the message: its reply is the last due.
  void NoteQuitSent();
  // Adds a checked command to the flight, to be written in one send.
  void QueueCommand(std::string_view command, std::vector<int> accepted, Pending kind,
                    SessionStep step);
  // Reads the oldest pending reply; the first that refuses is kept.
  void ReadPendingReply();
  void ReadPendingReplies();
  // Reads the pending replies that have arrived, without waiting.
  void ReadArrivedReplies();
  // Counts a recipient RCPT's code takes; keeps a refusal for
  // RefusedRecipients.
  void TakeRecipientReply(std::string_view command, int code);
  // After the envelope's replies: with kSendToAccepted and no recipient
  // taken, the first refusal becomes the one Send raises.
  void SettleRecipients();
  // Throws RepliesOutOfStep when a reply has come that no command asked for.
  void CheckNoSurplusReply();
  // Reads what is still due after the end of the message; with kQuit also
  // QUIT's reply (sending QUIT first when it did not go along), then closes.
  void EndSession();
  // Ends a data phase the server opened although the envelope failed.
  void AbandonDataPhase();
  // Throws the kept refusal as ReplyError, with LastCommand and LastReply
  // set back to it.
  [[noreturn]] void RaiseRefusal();

  // The TLS steps (secure_channel.cpp).
  // Throws TlsModeError kNotSecure for a command not allowed before TLS.
  void CheckAllowedBeforeTls(std::string_view command) const;
  // The greeting, after checking in a plain-text session that it does not
  // look like TLS.
  void ReadGreeting();
  // Hands the transport to the TLS wrapper and takes the encrypted one back.
  void SecureConnection(TimeLimit limit);
  // STARTTLS, its 220, nothing after it, the handshake and EHLO again.
  void StartTls(TimeLimit limit, bool ehloAccepted);
  // Throws TlsModeError kDataAfterStartTls when bytes arrived after the 220.
  void CheckNothingAfterStartTlsReply();
  // Disconnect for a failure that must stay the one passed out.
  void DisconnectKeepingFailure() noexcept;

  TcpClient connection_;
  TranscriptObserver* observer_ = nullptr;
  TlsWrapper tlsWrapper_;
  TlsMode encryption_ = TlsMode::kNone;
  Capabilities capabilities_;
  // Nothing until set: the defaults of EffectiveAuthentication.
  std::optional<AuthMethod> authenticationType_;
  std::optional<AuthFallback> authFallback_;
  AuthMethod authenticatedWith_ = AuthMethod::atNone;
  WarningHandler onWarning_;
  std::string mailAgent_;
  std::string heloName_;
  HostNameSource hostNameSource_;
  std::string username_;
  Secret secret_;
  // What a server may echo of the secret, longest first.
  std::vector<Secret> secretForms_;
  CredentialKind credentialKind_ = CredentialKind::kPassword;
  TokenRenewal tokenRenewal_;
  std::string lastCommand_;
  // The step LastCommand belongs to; failures passing out are marked with it.
  SessionStep step_ = SessionStep::kNone;
  std::string flight_;
  std::deque<PendingReply> pending_;
  std::optional<Refusal> refusal_;
  std::size_t acceptedRecipients_ = 0;
  // The transaction under way, or the last one.
  Transaction transaction_;
  // Replies read now belong to transaction_'s commands.
  bool recording_ = false;
  PartialRefusal recipientRefusal_ = PartialRefusal::kAbandon;
  DsnFallback dsnFallback_ = DsnFallback::kLeaveOut;
  // The last Send wrote the end of its message.
  bool endOfDataSent_ = false;
  // QUIT has gone out on this connection: Disconnect only closes.
  bool quitSent_ = false;
  AfterMessage afterMessage_ = AfterMessage::kQuit;
  bool useEhlo_ = true;
  bool authDone_ = false;
};

// Throws UnsafeCommandText when text holds CR, LF or NUL.
void CheckCommandText(std::string_view text);

// The EHLO and HELO name when none is set: a host name holding a dot as it
// stands; else the address literal of the local address ("[192.0.2.1]",
// "[IPv6:2001:db8::1]"); without one, the host name as it stands.
std::string DefaultHeloName(std::string_view hostName,
                            const std::optional<IpAddress>& localAddress);

}  // namespace quillo
