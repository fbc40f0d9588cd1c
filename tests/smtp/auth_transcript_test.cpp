// Authentication played in memory: each mechanism with its exact lines on the
// wire, the initial response and its fallback, the answers to challenges, the
// choice of a mechanism, the providers' refusals with their reasons, and no
// form of the secret in anything the caller or the transcript gets to see.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth_session.h"
#include "smtp/smtp_client.h"
#include "smtp_session.h"
#include "util/errors.h"

namespace quillo {
namespace {

using test::InMemoryScript;
using test::PeerStep;

// kHost and kPort go into the OAUTHBEARER response, so they must match what each case sets on the
// client.
constexpr std::string_view kHost = "mx.example";
constexpr int kPort = 587;
// The user name every case uses unless it tests length.
const std::string kUser = "alice@example.org";
// The longest user name whose PLAIN initial response still fits one line
// (509 octets), and one byte more (513).
const std::string kLongestFitting(359, 'u');
// One byte longer than kLongestFitting, which pushes the PLAIN command to 513 octets.
const std::string kOneByteMore(360, 'u');
// Long enough for every mechanism's response to go after a 334.
const std::string kLongUser(400, 'u');

// Raw multi-line EHLO replies; the order of the AUTH list is the order that "it offers:" texts
// repeat.
const std::string kLoginAndPlain = "250-mx.example\r\n250 AUTH PLAIN LOGIN\r\n";
const std::string kPlainOnly = "250-mx.example\r\n250 AUTH PLAIN\r\n";
const std::string kLoginAndCram = "250-mx.example\r\n250 AUTH LOGIN CRAM-MD5\r\n";
const std::string kCramOnly = "250-mx.example\r\n250 AUTH CRAM-MD5\r\n";
// Offers all four mechanisms, used where the automatic choice must still pick LOGIN for a password
// or XOAUTH2 for a token.
const std::string kEveryMechanism =
    "250-mx.example\r\n250 AUTH XOAUTH2 OAUTHBEARER PLAIN LOGIN\r\n";
const std::string kOAuthOnly = "250-mx.example\r\n250 AUTH XOAUTH2 OAUTHBEARER\r\n";
const std::string kBearerOnly = "250-mx.example\r\n250 AUTH OAUTHBEARER\r\n";
// No AUTH line at all, which the messages report as "none".
const std::string kNoAuth = "250-mx.example\r\n250 SIZE 1000000\r\n";

// The JSON error status a server sends, base64-encoded, in a 334 after refusing a token; the
// client must report its status and scope.
const std::string kGoogleError =
    R"({"status":"401","schemes":"bearer","scope":"https://mail.google.com/"})";

// The three endings checked: sent, AuthenticationError, or AuthNotOffered.
enum class Outcome { kSent, kRejected, kNotOffered };
// Whether the case sets its settings, only their fallback, or leaves the
// choice to the credentials alone, as a library caller may.
enum class Settings { kSet, kFallbackOnly, kLeftAlone };

// One scripted session: the settings and credential given to the client, the EHLO reply it sees,
// the exact exchange expected, and what the caller must get.
struct AuthCase {
  const char* name;
  AuthSettings settings;
  CredentialKind credential;
  std::string user;
  std::string ehlo;                // the raw EHLO reply
  std::vector<PeerStep> exchange;  // the dialogue between RSET and MAIL FROM (or QUIT)
  Outcome outcome;
  int code;                        // kRejected: the code of the AuthenticationError
  std::string says;                // kRejected: a part of the reason; kNotOffered: the text;
                                   // kSent: the warning, if any
  AuthMethod used;                 // kSent: what AuthenticatedWith reports
  // The expected AuthCommands, with user names, passwords and responses replaced by their masks.
  std::vector<std::string> shown;  // the transcript's lines of the exchange
  // Cases default to setting their settings in full.
  Settings given = Settings::kSet;
};

// The six steps of LOGIN: the command, two 334 prompts each answered by one base64 line, then the
// final reply.
std::vector<PeerStep> Login(std::string_view user, std::string_view finalReply) {
  return {C("AUTH LOGIN"),       S("334 VXNlcm5hbWU6"),    C(Base64(user)),
          S("334 UGFzc3dvcmQ6"), C(Base64(kAuthPassword)), S(finalReply)};
}

// PLAIN with its initial response on the command line, then the final reply.
std::vector<PeerStep> Plain(std::string_view user, std::string_view finalReply) {
  return {C("AUTH PLAIN " + PlainBase64(user)), S(finalReply)};
}

// How the transcript must show the client's lines of each mechanism once the secrets are masked.
const std::vector<std::string> kLoginShown = {"AUTH LOGIN", "<user name>", "<password>"};
const std::vector<std::string> kPlainShown = {"AUTH PLAIN <credentials>"};

std::vector<AuthCase> Cases() {
  using enum AuthMethod;
  constexpr auto kPassword = CredentialKind::kPassword;
  constexpr auto kToken = CredentialKind::kOAuthToken;
  // With nullopt, AuthSettingsFor leaves the mechanism to be chosen from what the server offers
  // for that credential kind.
  const AuthSettings kAutomaticPassword = AuthSettingsFor(std::nullopt, kPassword);
  const AuthSettings kAutomaticToken = AuthSettingsFor(std::nullopt, kToken);
  // LOGIN with kSkipSilently: when LOGIN is not offered the session goes on without AUTH and
  // without a warning.
  const AuthSettings kClassicLogin = {atLogin, AuthFallback::kSkipSilently};
  const AuthSettings kLogin = AuthSettingsFor(SaslMechanism::kLogin, kPassword);
  const AuthSettings kPlain = AuthSettingsFor(SaslMechanism::kPlain, kPassword);
  const AuthSettings kXOAuth2 = AuthSettingsFor(SaslMechanism::kXOAuth2, kToken);
  const AuthSettings kOAuthBearer = AuthSettingsFor(SaslMechanism::kOAuthBearer, kToken);
  // Computed once for the default user, host and port, so the cases below can share it.
  const std::string bearer = OAuthBearerBase64(kUser, kHost, kPort);
  // An empty exchange means no AUTH line may appear. For kNotOffered the script then goes from
  // RSET straight to QUIT, so no MAIL is sent. The echo cases check masking of secrets the server
  // repeats back. The challenge cases check that an OAuth JSON status is answered with an empty
  // line for XOAUTH2 or AQ== for OAUTHBEARER, while any other 334 is cancelled with "*".
  return {
      // --- each mechanism accepted ---
      {"LOGIN named", kLogin, kPassword, kUser, kLoginAndPlain, Login(kUser, "235 2.7.0 ok"),
       Outcome::kSent, 0, "", atLogin, kLoginShown},
      {"classic LOGIN, as before", kClassicLogin, kPassword, kUser, kLoginAndPlain,
       Login(kUser, "235 2.7.0 ok"), Outcome::kSent, 0, "", atLogin, kLoginShown},
      {"PLAIN named: initial response", kPlain, kPassword, kUser, kLoginAndPlain,
       Plain(kUser, "235 2.7.0 ok"), Outcome::kSent, 0, "", atPlain, kPlainShown},
      {"PLAIN: the longest initial response that fits", kPlain, kPassword, kLongestFitting,
       kPlainOnly, Plain(kLongestFitting, "235 ok"), Outcome::kSent, 0, "", atPlain, kPlainShown},
      {"PLAIN: one byte more goes after a 334",
       kPlain,
       kPassword,
       kOneByteMore,
       kPlainOnly,
       {C("AUTH PLAIN"), S("334 "), C(PlainBase64(kOneByteMore)), S("235 ok")},
       Outcome::kSent,
       0,
       "",
       atPlain,
       {"AUTH PLAIN", "<credentials>"}},
      {"XOAUTH2 named: initial response",
       kXOAuth2,
       kToken,
       kUser,
       kEveryMechanism,
       {C("AUTH XOAUTH2 " + XOAuth2Base64(kUser)), S("235 2.7.0 Accepted")},
       Outcome::kSent,
       0,
       "",
       atXOAuth2,
       {"AUTH XOAUTH2 <credentials>"}},
      {"XOAUTH2: a long response goes after a 334",
       kXOAuth2,
       kToken,
       kLongUser,
       kOAuthOnly,
       {C("AUTH XOAUTH2"), S("334 "), C(XOAuth2Base64(kLongUser)), S("235 ok")},
       Outcome::kSent,
       0,
       "",
       atXOAuth2,
       {"AUTH XOAUTH2", "<credentials>"}},
      {"OAUTHBEARER named: initial response with host and port",
       kOAuthBearer,
       kToken,
       kUser,
       kEveryMechanism,
       {C("AUTH OAUTHBEARER " + bearer), S("235 ok")},
       Outcome::kSent,
       0,
       "",
       atOAuthBearer,
       {"AUTH OAUTHBEARER <credentials>"}},
      {"OAUTHBEARER: a long response goes after a 334",
       kOAuthBearer,
       kToken,
       kLongUser,
       kBearerOnly,
       {C("AUTH OAUTHBEARER"), S("334 "), C(OAuthBearerBase64(kLongUser, kHost, kPort)),
        S("235 ok")},
       Outcome::kSent,
       0,
       "",
       atOAuthBearer,
       {"AUTH OAUTHBEARER", "<credentials>"}},

      // --- the choice without a named mechanism ---
      {"password: LOGIN when offered", kAutomaticPassword, kPassword, kUser, kEveryMechanism,
       Login(kUser, "235 ok"), Outcome::kSent, 0, "", atLogin, kLoginShown},
      {"password: PLAIN without LOGIN", kAutomaticPassword, kPassword, kUser, kPlainOnly,
       Plain(kUser, "235 ok"), Outcome::kSent, 0, "", atPlain, kPlainShown},
      {"password: neither, so on without AUTH and a warning",
       kAutomaticPassword,
       kPassword,
       kUser,
       kCramOnly,
       {},
       Outcome::kSent,
       0,
       "server offers neither AUTH LOGIN nor AUTH PLAIN (it offers: CRAM-MD5); going on without "
       "authentication",
       atNone,
       {}},
      {"classic LOGIN not offered: on without AUTH, silently",
       kClassicLogin,
       kPassword,
       kUser,
       kPlainOnly,
       {},
       Outcome::kSent,
       0,
       "",
       atNone,
       {}},
      {"token: XOAUTH2 when offered",
       kAutomaticToken,
       kToken,
       kUser,
       kEveryMechanism,
       {C("AUTH XOAUTH2 " + XOAuth2Base64(kUser)), S("235 ok")},
       Outcome::kSent,
       0,
       "",
       atXOAuth2,
       {"AUTH XOAUTH2 <credentials>"}},
      {"token: OAUTHBEARER without XOAUTH2",
       kAutomaticToken,
       kToken,
       kUser,
       kBearerOnly,
       {C("AUTH OAUTHBEARER " + bearer), S("235 ok")},
       Outcome::kSent,
       0,
       "",
       atOAuthBearer,
       {"AUTH OAUTHBEARER <credentials>"}},
      {"token: never sent through a password mechanism",
       kAutomaticToken,
       kToken,
       kUser,
       kLoginAndPlain,
       {},
       Outcome::kSent,
       0,
       "server offers neither AUTH XOAUTH2 nor AUTH OAUTHBEARER (it offers: PLAIN LOGIN); going "
       "on without authentication",
       atNone,
       {}},

      // --- a named mechanism the server does not offer: nothing sent, no MAIL ---
      {"PLAIN named, not offered",
       kPlain,
       kPassword,
       kUser,
       kLoginAndCram,
       {},
       Outcome::kNotOffered,
       0,
       "server does not offer AUTH PLAIN (it offers: LOGIN CRAM-MD5)",
       atNone,
       {}},
      {"--user's password, neither LOGIN nor PLAIN: nothing sent, no MAIL",
       {atLogin, AuthFallback::kChooseOrFail},
       kPassword,
       kUser,
       kCramOnly,
       {},
       Outcome::kNotOffered,
       0,
       "server offers neither AUTH LOGIN nor AUTH PLAIN (it offers: CRAM-MD5)",
       atNone,
       {}},
      {"--user's token, no AUTH at all: nothing sent, no MAIL",
       {atXOAuth2, AuthFallback::kChooseOrFail},
       kToken,
       kUser,
       kNoAuth,
       {},
       Outcome::kNotOffered,
       0,
       "server offers neither AUTH XOAUTH2 nor AUTH OAUTHBEARER (it offers: none)",
       atNone,
       {}},
      {"--user's password, PLAIN only: PLAIN",
       {atLogin, AuthFallback::kChooseOrFail},
       kPassword,
       kUser,
       kPlainOnly,
       Plain(kUser, "235 ok"),
       Outcome::kSent,
       0,
       "",
       atPlain,
       kPlainShown},
      {"XOAUTH2 named, no AUTH at all",
       kXOAuth2,
       kToken,
       kUser,
       kNoAuth,
       {},
       Outcome::kNotOffered,
       0,
       "server does not offer AUTH XOAUTH2 (it offers none)",
       atNone,
       {}},

      // --- a server that repeats what it was sent: masked wherever it shows ---
      {"PLAIN line echoed in the 535",
       kPlain,
       kPassword,
       kUser,
       kLoginAndPlain,
       {C("AUTH PLAIN " + PlainBase64(kUser)),
        test::Send("535-5.7.8 you sent: AUTH PLAIN " + PlainBase64(kUser) + "\r\n535 5.7.8 i.e. " +
                   std::string(kAuthPassword) + "\r\n")},
       Outcome::kRejected,
       535,
       "(535); server said: \"5.7.8 you sent: AUTH PLAIN <credentials>\"",
       atNone,
       kPlainShown},
      {"LOGIN password echoed in base64 and plain", kLogin, kPassword, kUser, kLoginAndPlain,
       Login(kUser,
             "535 5.7.8 " + Base64(kAuthPassword) + " is " + std::string(kAuthPassword) + "!"),
       Outcome::kRejected, 535, "(535); server said: \"5.7.8 <credentials> is <credentials>!\"",
       atNone, kLoginShown},
      {"XOAUTH2 response and token echoed, the exchange goes on",
       kXOAuth2,
       kToken,
       kUser,
       kOAuthOnly,
       {C("AUTH XOAUTH2 " + XOAuth2Base64(kUser)),
        S("535 5.7.8 bad " + XOAuth2Base64(kUser) + " " + Base64(kAuthToken) + " " +
          std::string(kAuthToken))},
       Outcome::kRejected,
       535,
       "5.7.8 bad <credentials> <credentials> <credentials>",
       atNone,
       {"AUTH XOAUTH2 <credentials>"}},

      // --- challenges and their answers ---
      {"XOAUTH2 error challenge: an empty line, then 535 with the OAuth status",
       kXOAuth2,
       kToken,
       kUser,
       kOAuthOnly,
       {C("AUTH XOAUTH2 " + XOAuth2Base64(kUser)), S("334 " + Base64(kGoogleError)), C(""),
        test::Send("535-5.7.8 Username and Password not accepted. For more information, go to\r\n"
                   "535 5.7.8  https://support.google.com/mail/?p=BadCredentials\r\n")},
       Outcome::kRejected,
       535,
       "AUTH XOAUTH2 failed: the server rejected the OAuth token (535); OAuth status 401, scope "
       "https://mail.google.com/; server said: \"5.7.8 Username and Password not accepted.",
       atNone,
       {"AUTH XOAUTH2 <credentials>", ""}},
      {"OAUTHBEARER error challenge: AQ==, then 535 with the OAuth status",
       kOAuthBearer,
       kToken,
       kUser,
       kBearerOnly,
       {C("AUTH OAUTHBEARER " + bearer),
        S("334 " + Base64(R"({"status":"invalid_token","scope":"mail"})")), C("AQ=="),
        S("535 5.7.8 token rejected")},
       Outcome::kRejected,
       535,
       "the server rejected the OAuth token (535); OAuth status invalid_token, scope mail",
       atNone,
       {"AUTH OAUTHBEARER <credentials>", "AQ=="}},
      {"XOAUTH2: a challenge that is no error is cancelled",
       kXOAuth2,
       kToken,
       kUser,
       kOAuthOnly,
       {C("AUTH XOAUTH2 " + XOAuth2Base64(kUser)), S("334 " + Base64("try again")), C("*"),
        S("501 5.7.0 Auth aborted")},
       Outcome::kRejected,
       501,
       "AUTH XOAUTH2 failed: the server replied 501",
       atNone,
       {"AUTH XOAUTH2 <credentials>", "*"}},
      {"XOAUTH2: a second challenge after the answer is cancelled",
       kXOAuth2,
       kToken,
       kUser,
       kOAuthOnly,
       {C("AUTH XOAUTH2 " + XOAuth2Base64(kUser)), S("334 " + Base64(kGoogleError)), C(""),
        S("334 "), C("*"), S("501 5.7.0 Auth aborted")},
       Outcome::kRejected,
       501,
       "the server replied 501; OAuth status 401",
       atNone,
       {"AUTH XOAUTH2 <credentials>", "", "*"}},
      {"PLAIN: a challenge after the response is cancelled",
       kPlain,
       kPassword,
       kUser,
       kPlainOnly,
       {C("AUTH PLAIN " + PlainBase64(kUser)), S("334 " + Base64(kGoogleError)), C("*"),
        S("501 5.7.0 Auth aborted")},
       Outcome::kRejected,
       501,
       "AUTH PLAIN failed: the server replied 501",
       atNone,
       {"AUTH PLAIN <credentials>", "*"}},

      // --- the providers' refusals ---
      {"LOGIN 535: wrong password", kLogin, kPassword, kUser, kLoginAndPlain,
       Login(kUser, "535 5.7.8 Authentication credentials invalid"), Outcome::kRejected, 535,
       "AUTH LOGIN failed: the server rejected the user name or password (535)", atNone,
       kLoginShown},
      {"LOGIN 534: too weak, an app password wanted", kAutomaticPassword, kPassword, kUser,
       kLoginAndPlain, Login(kUser, "534 5.7.9 Application-specific password required."),
       Outcome::kRejected, 534, "too weak for the account (534)", atNone, kLoginShown},
      {"PLAIN 538: encryption required", kPlain, kPassword, kUser, kPlainOnly,
       Plain(kUser, "538 5.7.11 Encryption required for requested authentication mechanism"),
       Outcome::kRejected, 538, "requires an encrypted connection for it (538)", atNone,
       kPlainShown},
      {"PLAIN 530: authentication required first", kAutomaticPassword, kPassword, kUser, kPlainOnly,
       Plain(kUser, "530 5.7.0 Must issue a STARTTLS command first"), Outcome::kRejected, 530,
       "requires authentication first (530)", atNone, kPlainShown},
      {"LOGIN 535 5.7.139: basic authentication disabled", kAutomaticPassword, kPassword, kUser,
       kLoginAndPlain,
       Login(kUser, "535 5.7.139 Authentication unsuccessful, basic authentication is disabled."),
       Outcome::kRejected, 535,
       "basic authentication is disabled for this account (5.7.139); use an app password or an "
       "OAuth token",
       atNone, kLoginShown},
      {"PLAIN 535 5.7.30: basic authentication not supported", kPlain, kPassword, kUser, kPlainOnly,
       Plain(kUser, "535 5.7.30 Basic authentication is not supported for Client Submission."),
       Outcome::kRejected, 535, "basic authentication is disabled for this account (5.7.30)",
       atNone, kPlainShown},
      {"LOGIN refused at its first line: nothing of the credentials sent",
       kLogin,
       kPassword,
       kUser,
       kLoginAndPlain,
       {C("AUTH LOGIN"), S("504 5.5.4 Unrecognized authentication type")},
       Outcome::kRejected,
       504,
       "AUTH LOGIN failed: the server replied 504",
       atNone,
       {"AUTH LOGIN"}},
      // --- credentials alone, no settings: as the program chooses, or an error ---
      {"credentials alone, password: LOGIN",
       {},
       kPassword,
       kUser,
       kLoginAndPlain,
       Login(kUser, "235 ok"),
       Outcome::kSent,
       0,
       "",
       atLogin,
       kLoginShown,
       Settings::kLeftAlone},
      {"credentials alone, password, PLAIN only: PLAIN",
       {},
       kPassword,
       kUser,
       kPlainOnly,
       Plain(kUser, "235 ok"),
       Outcome::kSent,
       0,
       "",
       atPlain,
       kPlainShown,
       Settings::kLeftAlone},
      {"credentials alone, token: XOAUTH2",
       {},
       kToken,
       kUser,
       kEveryMechanism,
       {C("AUTH XOAUTH2 " + XOAuth2Base64(kUser)), S("235 ok")},
       Outcome::kSent,
       0,
       "",
       atXOAuth2,
       {"AUTH XOAUTH2 <credentials>"},
       Settings::kLeftAlone},
      {"credentials alone, neither LOGIN nor PLAIN: nothing sent, no MAIL",
       {},
       kPassword,
       kUser,
       kCramOnly,
       {},
       Outcome::kNotOffered,
       0,
       "server offers neither AUTH LOGIN nor AUTH PLAIN (it offers: CRAM-MD5)",
       atNone,
       {},
       Settings::kLeftAlone},
      {"credentials alone, no AUTH at all: nothing sent, no MAIL",
       {},
       kPassword,
       kUser,
       kNoAuth,
       {},
       Outcome::kNotOffered,
       0,
       "server offers neither AUTH LOGIN nor AUTH PLAIN (it offers: none)",
       atNone,
       {},
       Settings::kLeftAlone},
      {"credentials and a fallback alone: the usual choice, going on without when none",
       {atNone, AuthFallback::kChooseForCredential},
       kPassword,
       kUser,
       kCramOnly,
       {},
       Outcome::kSent,
       0,
       "server offers neither AUTH LOGIN nor AUTH PLAIN (it offers: CRAM-MD5); going on without "
       "authentication",
       atNone,
       {},
       Settings::kFallbackOnly},
      {"credentials with no method set on purpose: no AUTH",
       {atNone, AuthFallback::kSkipSilently},
       kPassword,
       kUser,
       kLoginAndPlain,
       {},
       Outcome::kSent,
       0,
       "",
       atNone,
       {}},
      {"XOAUTH2 454: temporary failure",
       kAutomaticToken,
       kToken,
       kUser,
       kOAuthOnly,
       {C("AUTH XOAUTH2 " + XOAuth2Base64(kUser)), S("454 4.7.0 Temporary authentication failure")},
       Outcome::kRejected,
       454,
       "AUTH XOAUTH2 failed: the server replied 454",
       atNone,
       {"AUTH XOAUTH2 <credentials>"}},
  };
}

TEST(AuthTranscript, EachMechanismChoiceAndRefusal) {
  // The DATA phase appended after the envelope, only for cases that send.
  const std::vector<PeerStep> data = {C("DATA"), S("354 go ahead"), CData(), S("250 queued")};
  for (const AuthCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // Every script opens with the greeting, EHLO and RSET before any AUTH; AuthCommands relies on
    // that RSET to find where authentication starts.
    std::vector<PeerStep> steps = {S("220 mx.example ESMTP"), C("EHLO client.test"),
                                   test::Send(c.ehlo), C("RSET"), S("250 ok")};
    Append(steps, c.exchange);
    // Only sent cases go on to MAIL and DATA; refused and not-offered cases go from the exchange
    // straight to QUIT.
    if (c.outcome == Outcome::kSent) {
      Append(steps, EnvelopeSteps());
      Append(steps, data);
    }
    // QUIT ends every script: a sent message sends it itself, while a refusal gets it from the
    // Disconnect further down.
    steps.push_back(C("QUIT"));
    InMemoryScript script(steps);

    SmtpClient client;
    client.SetHost(kHost);
    client.SetPort(kPort);
    // kLeftAlone sets nothing, so the client has to choose from the credentials alone.
    if (c.given == Settings::kSet) client.SetAuthentication(c.settings);
    // Only the fallback is set; the method is left as it was.
    if (c.given == Settings::kFallbackOnly) client.SetAuthenticationFallback(c.settings.fallback);
    client.SetUsername(c.user);
    // The credential kind decides which secret is set, and with no settings it also decides the
    // mechanism.
    if (c.credential == CredentialKind::kOAuthToken) {
      client.SetOAuthToken(kAuthToken);
    } else {
      client.SetPassword(kAuthPassword);
    }
    RecordingTranscript transcript;
    client.SetTranscriptObserver(&transcript);
    std::vector<std::string> warnings;
    // Collects every warning, so a case without one can check that none came.
    client.SetOnWarning([&](std::string_view text) { warnings.emplace_back(text); });
    ConnectInMemory(client, script);
    Message message;
    FillMessage(message);

    // Everything the caller gets to read.
    std::vector<std::string> seen;
    Outcome outcome = Outcome::kSent;
    try {
      client.Send(message);
      EXPECT_EQ(client.AuthenticatedWith(), c.used);
      // A sent case gets exactly its "says" text as its one warning, or no warning when "says" is
      // empty.
      EXPECT_EQ(warnings,
                c.says.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.says});
    } catch (const AuthenticationError& e) {
      outcome = Outcome::kRejected;
      EXPECT_EQ(e.ReplyCode(), c.code);
      EXPECT_NE(e.Reason().find(c.says), std::string::npos) << e.Reason();
      // After a refusal the client reports no authentication, so it does not claim a method the
      // server refused.
      EXPECT_FALSE(client.AuthDone());
      EXPECT_EQ(client.AuthenticatedWith(), AuthMethod::atNone);
      seen.push_back(e.what());
      seen.push_back(e.Reason());
    } catch (const AuthNotOffered& e) {
      outcome = Outcome::kNotOffered;
      // Not-offered texts are compared in full, including the list of what the server offers.
      EXPECT_EQ(e.what(), c.says);
      seen.push_back(e.what());
    }
    EXPECT_EQ(outcome, c.outcome);
    // The transcript shows only the masked lines of this case.
    EXPECT_EQ(transcript.AuthCommands(), c.shown);
    // A sent message ends the session; a refusal leaves it for the caller.
    EXPECT_EQ(client.Connected(), c.outcome != Outcome::kSent);
    // After a refusal the session is still open, so this Disconnect sends the script's final QUIT.
    client.Disconnect();
    // An empty list means every line the client sent matched the script, step by step and in
    // order.
    EXPECT_EQ(script.Failures(), std::vector<std::string>{});

    seen.insert(seen.end(), warnings.begin(), warnings.end());
    seen.insert(seen.end(), transcript.commands.begin(), transcript.commands.end());
    seen.insert(seen.end(), transcript.replies.begin(), transcript.replies.end());
    // The secret forms for this case's user, so long user names are covered too.
    const std::vector<std::string> forms = SecretForms(c.user, kHost, kPort);
    for (const std::string& text : seen) {
      EXPECT_EQ(FindSecret(text, forms), "") << text;
    }
  }
}

TEST(AuthTranscript, TheFallbackBoundaryIsWhereTheLineLimitSaysItIs) {
  // CR LF included: 509 octets fit the 512 of a command line, 513 do not.
  EXPECT_EQ(("AUTH PLAIN " + PlainBase64(kLongestFitting)).size() + 2, 509u);
  EXPECT_EQ(("AUTH PLAIN " + PlainBase64(kOneByteMore)).size() + 2, 513u);
  // The 400-byte user name makes both OAuth responses too long for one line, so they must go after
  // a 334.
  EXPECT_GT(("AUTH XOAUTH2 " + XOAuth2Base64(kLongUser)).size() + 2, 512u);
  EXPECT_GT(("AUTH OAUTHBEARER " + OAuthBearerBase64(kLongUser, kHost, kPort)).size() + 2, 512u);
}

// Without authentication, or once it is done, a session does not start it
// again: the warning comes once and AUTH runs once per connection.
TEST(AuthTranscript, SettledOncePerConnection) {
  const std::vector<PeerStep> data = {C("DATA"), S("354 go ahead"), CData(), S("250 queued")};
  // The server offers only CRAM-MD5, so the automatic password choice warns and goes on without
  // AUTH.
  std::vector<PeerStep> steps = {S("220 mx.example ESMTP"), C("EHLO client.test"),
                                 test::Send(kCramOnly)};
  // Each message starts with RSET followed directly by MAIL, so an AUTH line in either round
  // breaks the script.
  for (int i = 0; i < 2; ++i) {
    Append(steps, {C("RSET"), S("250 ok")});
    Append(steps, EnvelopeSteps());
    Append(steps, data);
  }
  steps.push_back(C("QUIT"));
  InMemoryScript script(steps);
  SmtpClient client;
  client.SetAuthentication(AuthSettingsFor(std::nullopt, CredentialKind::kPassword));
  client.SetUsername(kUser);
  client.SetPassword(kAuthPassword);
  int warnings = 0;
  client.SetOnWarning([&](std::string_view) { ++warnings; });
  ConnectInMemory(client, script);
  Message message;
  FillMessage(message);
  // kStayOpen keeps the connection open for the second message instead of sending QUIT.
  client.Send(message, AfterMessage::kStayOpen);
  client.Send(message, AfterMessage::kStayOpen);
  // The warning is given once for the connection, not once per message.
  EXPECT_EQ(warnings, 1);
  EXPECT_TRUE(client.AuthDone());
  client.Disconnect();
  // Disconnect clears the state, so a new connection would decide about AUTH again.
  EXPECT_FALSE(client.AuthDone());
  EXPECT_EQ(script.Failures(), std::vector<std::string>{});
}

TEST(AuthTranscript, ASeparatorInTheUserNameStopsBeforeAnyAuthLine) {
  // The script has no AUTH line, so any part of the credentials sent makes the client's lines fail
  // to match.
  InMemoryScript script({S("220 mx.example ESMTP"), C("EHLO client.test"),
                         test::Send(kLoginAndPlain), C("RSET"), S("250 ok"), C("QUIT")});
  SmtpClient client;
  client.SetAuthentication(AuthSettingsFor(SaslMechanism::kPlain, CredentialKind::kPassword));
  // The explicit length keeps the NUL in the name; a C string would end at it.
  client.SetUsername(std::string_view("ali\0ce", 6));
  client.SetPassword(kAuthPassword);
  ConnectInMemory(client, script);
  Message message;
  FillMessage(message);
  try {
    client.Send(message);
    ADD_FAILURE() << "a NUL in PLAIN's user name was sent";
  } catch (const SaslCredentialError& e) {
    // The error text must not hold any secret form built from the part of the name before the NUL.
    EXPECT_EQ(FindSecret(e.what(), SecretForms("ali", kHost, kPort)), "");
  }
  client.Disconnect();
  EXPECT_EQ(script.Failures(), std::vector<std::string>{});
}

}  // namespace
}  // namespace quillo

namespace quillo {
namespace {

// A token the server refuses is renewed once and tried again on the same
// connection; a password, a second refusal or no new token ends it.
TEST(AuthTranscript, ARefusedTokenIsRenewedOnceOnTheSameConnection) {
  constexpr std::string_view kRenewed = "ya29.Renewed-token";
  // Built in the same way as XOAuth2Base64 but with the renewed token, so the retry can be matched
  // exactly.
  const std::string renewedXOAuth2 =
      Base64("user=" + kUser + "\x01" + "auth=Bearer " + std::string(kRenewed) + "\x01\x01");
  // Refused through an error challenge: the client answers the 334 with an empty line and then
  // gets 535.
  const std::vector<PeerStep> refusedByChallenge = {
      C("AUTH XOAUTH2 " + XOAuth2Base64(kUser)), S("334 " + Base64(kGoogleError)), C(""),
      S("535 5.7.8 Username and Password not accepted")};
  // Refused with a 535 at once, with no challenge.
  const std::vector<PeerStep> refusedPlainly = {C("AUTH XOAUTH2 " + XOAuth2Base64(kUser)),
                                                S("535 5.7.3 Authentication unsuccessful")};
  // renewalGives says whether the callback returns a token, "then" holds the steps after a
  // renewal, and "renewals" is how often the callback must be called.
  struct Case {
    const char* name;
    std::vector<PeerStep> first;
    bool renewalGives;
    std::vector<PeerStep> then;
    int renewals;
    bool sent;
  };
  // Only a refusal of the token triggers a renewal. A 454 is temporary, so the callback is never
  // called, and a second refusal ends it without a third try.
  const Case cases[] = {
      {"error challenge, renewed, accepted",
       refusedByChallenge,
       true,
       {C("AUTH XOAUTH2 " + renewedXOAuth2), S("235 2.7.0 Accepted")},
       1,
       true},
      {"535 alone, renewed, accepted",
       refusedPlainly,
       true,
       {C("AUTH XOAUTH2 " + renewedXOAuth2), S("235 2.7.0 Accepted")},
       1,
       true},
      {"renewed and refused again: no third try",
       refusedPlainly,
       true,
       {C("AUTH XOAUTH2 " + renewedXOAuth2), S("535 5.7.3 Authentication unsuccessful")},
       1,
       false},
      {"no new token to be had", refusedPlainly, false, {}, 1, false},
      {"a temporary failure is no refusal of the token",
       {C("AUTH XOAUTH2 " + XOAuth2Base64(kUser)), S("454 4.7.0 Try again later")},
       true,
       {},
       0,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PeerStep> steps = {S("220 mx.example ESMTP"), C("EHLO client.test"),
                                   test::Send(kOAuthOnly), C("RSET"), S("250 ok")};
    Append(steps, c.first);
    Append(steps, c.then);
    if (c.sent) {
      Append(steps, EnvelopeSteps());
      Append(steps, {C("DATA"), S("354 go ahead"), CData(), S("250 queued")});
    }
    steps.push_back(C("QUIT"));
    InMemoryScript script(steps);
    // No settings are given: the token credential and the XOAUTH2 offer make the client choose
    // XOAUTH2.
    SmtpClient client;
    client.SetHost(kHost);
    client.SetPort(kPort);
    client.SetUsername(kUser);
    client.SetOAuthToken(kAuthToken);
    int renewals = 0;
    // Counts every call; returning nullopt stands for no new token being available.
    client.SetTokenRenewal([&]() -> std::optional<Secret> {
      ++renewals;
      if (!c.renewalGives) return std::nullopt;
      return Secret(kRenewed);
    });
    RecordingTranscript transcript;
    client.SetTranscriptObserver(&transcript);
    ConnectInMemory(client, script);
    Message message;
    FillMessage(message);
    if (c.sent) {
      EXPECT_NO_THROW(client.Send(message));
    } else {
      EXPECT_THROW(client.Send(message), AuthenticationError);
      // The failed session stays open, so Disconnect is what sends the script's QUIT.
      client.Disconnect();
    }
    EXPECT_EQ(renewals, c.renewals);
    EXPECT_EQ(script.Failures(), std::vector<std::string>{});
    // The renewed token must be masked like the first, both raw and in its XOAUTH2 response.
    for (const std::string& line : transcript.commands) {
      EXPECT_EQ(line.find(kRenewed), std::string::npos);
      EXPECT_EQ(line.find(renewedXOAuth2), std::string::npos);
    }
  }
}

TEST(AuthTranscript, ARefusedPasswordIsNeverRenewed) {
  // PLAIN is the only mechanism offered, so the password goes out through it and is refused with
  // 535.
  InMemoryScript script({S("220 mx.example ESMTP"), C("EHLO client.test"), test::Send(kPlainOnly),
                         C("RSET"), S("250 ok"), C("AUTH PLAIN " + PlainBase64(kUser)),
                         S("535 5.7.8 no"), C("QUIT")});
  SmtpClient client;
  client.SetUsername(kUser);
  client.SetPassword(kAuthPassword);
  int renewals = 0;
  // The callback would supply a token, so the zero count shows that renewal is tied to the
  // credential kind, not to the refusal.
  client.SetTokenRenewal([&]() -> std::optional<Secret> {
    ++renewals;
    return Secret("x");
  });
  ConnectInMemory(client, script);
  Message message;
  FillMessage(message);
  EXPECT_THROW(client.Send(message), AuthenticationError);
  client.Disconnect();
  EXPECT_EQ(renewals, 0);
  EXPECT_EQ(script.Failures(), std::vector<std::string>{});
}

}  // namespace
}  // namespace quillo
