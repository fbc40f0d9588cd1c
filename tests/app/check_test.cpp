// --check: the request made from its command line, the report's lines for
// what a server offers, and the program against a scripted server (the
// report, the exit codes and reasons of a send); and when --user alone asks
// for the password.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "app/app_errors.h"
#include "app/check_report.h"
#include "app/credentials.h"
#include "app/request.h"
#include "coders/base64_encoder.h"
#include "program_runner.h"
#include "support/scripted_peer.h"

namespace quillo {
namespace {

using test::Expect;
using test::ExpectAnyLine;
using test::Outcome;
using test::PeerStep;
using test::RunQuillo;
using test::ScriptedPeer;
using test::Send;
using test::SendLine;

// The UsageError text of a --check command line; "" when it makes a request.
std::string CheckRefusal(const std::vector<std::string>& args,
                         ProgramEnvironment environment = {}) {
  // Only the call's UsageError matters here; the returned request is dropped, and any other
  // exception is left to fail the test.
  try {
    MakeCheckRequest(ParseCommandLine(args), environment);
  } catch (const UsageError& e) {
    // The whole refusal text is returned so each case can be compared word for word against the
    // message the user would see.
    return e.what();
  }
  // Every refusal in the cases below is non-empty, so "" can only mean the command line made a
  // request.
  return "";
}

TEST(MakeCheckRequest, RefusesWhatACheckCannotUse) {
  // Shared by the bare --check case and the one whose HOST argument is empty, so an empty HOST
  // counts as no server at all.
  const std::string kNeedsHost =
      "--check needs the server: quillo --check [OPTION]... HOST[:PORT], --host HOST[:PORT] or an "
      "account with host or provider";
  struct Case {
    std::vector<std::string> args;
    std::string refusal;
  } cases[] = {
      {{"--check"}, kNeedsHost},
      {{"--check", ""}, kNeedsHost},
      {{"--check", "--host", "mx.test", "mx.test"},
       "--host and the argument \"mx.test\": give the server once"},
      {{"--check", "--to", "b@x.test", "--host", "mx.test"},
       "--check sends no message, so --to has no use with it"},
      {{"--check", "mx.test", "other.test"},
       "--check takes one argument, HOST[:PORT]; 2 were given"},
      {{"--check", "mx.test", "--starttls"},
       "--starttls after HOST: options go before it (quillo --check [OPTION]... HOST[:PORT])"},
      {{"--check", "--cc", "c@x.test", "mx.test"},
       "--check sends no message, so --cc has no use with it"},
      {{"--check", "--dry-run", "mx.test"},
       "--check sends no message, so --dry-run has no use with it"},
      {{"--check", "--notify", "failure", "mx.test"},
       "--check sends no message, so --notify has no use with it"},
      {{"--check", "--attach", "f.pdf", "mx.test"},
       "--check sends no message, so --attach has no use with it"},
      // The server and the session as a send checks them.
      {{"--check", "--port", "26", "mx.test:25"},
       "--port 26 and the port of HOST \"mx.test:25\": give the port once"},
      {{"--check", "mx.test:0"}, "HOST \"mx.test:0\": \"0\" is not a port number (1 to 65535)"},
      {{"--check", "--ca-file", "ca.pem", "mx.test"},
       "--ca-file checks the server's certificate, which only --starttls or --tls ask for"},
      {{"--check", "--starttls", "--tls", "mx.test"},
       "--starttls and --tls: choose one (STARTTLS on port 587, or TLS from the first byte on "
       "port 465)"},
      {{"--check", "--user", "u", "mx.test"},
       "--user needs a password (QUILLO_PASSWORD, --password-file or --password-command) or an "
       "OAuth token (QUILLO_OAUTH2_TOKEN, --oauth2-token-file or --oauth2-token-command)"},
      {{"--check", "--password-file", "/pw", "mx.test"},
       "--password-file gives a password but no user name: add --user NAME"},
  };
  // The default empty environment has no password variable and no prompt, which is why the "--user
  // u" case is refused rather than accepted.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(CheckRefusal(c.args), c.refusal);
  }
}

// A bracketed IPv6 host loses its brackets, and a port given inside HOST, whether positional or
// after --host, becomes the request's port.
TEST(MakeCheckRequest, TakesTheServerTlsAndCredentials) {
  const std::vector<std::string> plainLine = {"--check", "[::1]:2525"};
  const SendRequest plain = MakeCheckRequest(ParseCommandLine(plainLine), {});
  EXPECT_EQ(plain.host, "::1");
  EXPECT_EQ(plain.Port(), 2525);
  EXPECT_EQ(plain.encryption, TlsMode::kNone);
  EXPECT_FALSE(plain.credential.Authenticates());
  const std::vector<std::string> namedLine = {"--check", "--tls", "--host", "mx.test:2465"};
  const SendRequest named = MakeCheckRequest(ParseCommandLine(namedLine), {});
  EXPECT_EQ(named.host, "mx.test");
  EXPECT_EQ(named.Port(), 2465);
  EXPECT_EQ(named.encryption, TlsMode::kImplicit);

  const std::vector<std::string> securedLine = {
      "--check",        "--starttls",      "--timeout", "7", "--user", "ann", "--password-command",
      "pass show mail", "smtp.example.org"};
  const SendRequest secured = MakeCheckRequest(ParseCommandLine(securedLine), {});
  EXPECT_EQ(secured.host, "smtp.example.org");
  // No port was given, so the port comes from --starttls: 587, the submission port named in the
  // --starttls/--tls refusal above.
  EXPECT_EQ(secured.Port(), 587);
  EXPECT_EQ(secured.encryption, TlsMode::kStartTls);
  // --timeout 7 becomes a reply limit of seven seconds.
  EXPECT_EQ(secured.replyLimit, TimeLimit(std::chrono::seconds(7)));
  EXPECT_EQ(secured.credential.user, "ann");
  // --password-command is recorded as the secret's origin, and the command line itself is kept as
  // its location.
  EXPECT_EQ(secured.credential.origin, SecretOrigin::kCommand);
  EXPECT_EQ(secured.credential.location, "pass show mail");
}

// --user without a source asks for the password only where someone can type
// it, and only for a password: a token comes from a program.
TEST(PlanCredentials, AsksForThePasswordOnlyOnATerminal) {
  constexpr auto kTerminal = PasswordPrompt::kOnTerminal;
  constexpr auto kNone = PasswordPrompt::kUnavailable;
  // The same refusal text the check command line gets, since both paths plan credentials the same
  // way.
  const std::string userWithoutSecret =
      "--user needs a password (QUILLO_PASSWORD, --password-file or --password-command) or an "
      "OAuth token (QUILLO_OAUTH2_TOKEN, --oauth2-token-file or --oauth2-token-command)";
  struct Case {
    std::vector<std::string> options;
    PasswordPrompt prompt;
    bool passwordVariable;
    SecretOrigin origin;  // when accepted
    std::string refusal;  // "": accepted
  } cases[] = {
      {{"--user", "ann"}, kTerminal, false, SecretOrigin::kPrompt, ""},
      {{"--user", "ann", "--auth", "plain"}, kTerminal, false, SecretOrigin::kPrompt, ""},
      {{"--user", "ann"}, kNone, false, SecretOrigin::kNone, userWithoutSecret},
      {{"--user", "ann", "--auth", "xoauth2"},
       kTerminal,
       false,
       SecretOrigin::kNone,
       userWithoutSecret},
      // A source given wins; nothing is asked.
      {{"--user", "ann"}, kTerminal, true, SecretOrigin::kEnvironment, ""},
      {{"--user", "ann", "--password-file", "/pw"}, kTerminal, false, SecretOrigin::kFile, ""},
      {{"--auth", "login"},
       kTerminal,
       false,
       SecretOrigin::kNone,
       "--auth login needs --user NAME with a password or an OAuth token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options) + (c.prompt == kTerminal ? " terminal" : ""));
    // Each case's options go before five positional arguments; the fourth, mx.test, is the server
    // that credential.server must name.
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"a@x.test", "b@x.test", "body.txt", "mx.test", "s"});
    ProgramEnvironment environment;
    environment.prompt = c.prompt;
    // A password in the environment is a source given, so it wins over the terminal prompt and the
    // origin becomes kEnvironment.
    if (c.passwordVariable) environment.secrets.password.emplace("pw");
    // An accepted case must have an empty refusal, and a refused one reaches the catch; either way
    // a mismatch between the case and the outcome fails.
    try {
      const SendRequest request = MakeRequest(ParseCommandLine(args), environment);
      EXPECT_EQ(c.refusal, "");
      EXPECT_EQ(request.credential.origin, c.origin);
      EXPECT_EQ(request.credential.user, "ann");
      // The kind stays kPassword for --auth plain too; only the xoauth2 case is refused before
      // this point.
      EXPECT_EQ(request.credential.kind, CredentialKind::kPassword);
      // The prompt names the server it is for.
      EXPECT_EQ(request.credential.server, "mx.test");
    } catch (const UsageError& e) {
      EXPECT_EQ(e.what(), c.refusal);
    }
  }
}

// Protocol, cipher suite, certificate subject and fingerprint, in the order the report prints them
// on its TLS, Certificate and SHA-256 lines.
TlsDetails Details() {
  return {"TLSv1.3", "TLS_AES_256_GCM_SHA384", "CN=mx.example.org", "AB:CD:EF"};
}

// Defaults describe a plain session: no TLS, EHLO accepted and no login tried, so each case sets
// only what differs.
ServerReport Made(std::string host, uint16_t port, TlsMode encryption = TlsMode::kNone,
                  std::optional<TlsDetails> tls = std::nullopt, bool ehlo = true,
                  LoginResult login = LoginResult::kNotTried, std::string user = "",
                  std::string mechanism = "") {
  ServerReport report;
  report.host = std::move(host);
  report.port = port;
  report.encryption = encryption;
  report.tls = std::move(tls);
  report.ehlo = ehlo;
  report.login = login;
  report.user = std::move(user);
  report.mechanism = std::move(mechanism);
  return report;
}

TEST(ServerReport, OneLinePerFact) {
  struct Case {
    const char* name;
    ServerReport report;
    std::vector<std::string> ehlo;  // the EHLO reply's lines
    std::string text;
  } cases[] = {
      {"every extension offered, no login",
       Made("mx.test", 25),
       {"mx greets you", "SIZE 35882577", "AUTH PLAIN LOGIN XOAUTH2", "PIPELINING", "CHUNKING",
        "8BITMIME", "SMTPUTF8", "DSN", "STARTTLS", "REQUIRETLS"},
       "Server:      mx.test port 25\n"
       "TLS:         none\n"
       "Size limit:  35882577 bytes\n"
       "AUTH:        PLAIN LOGIN XOAUTH2\n"
       "PIPELINING:  yes\n"
       "CHUNKING:    yes\n"
       "8BITMIME:    yes\n"
       "SMTPUTF8:    yes\n"
       "DSN:         yes\n"
       "STARTTLS:    yes\n"
       "REQUIRETLS:  yes\n"
       "Login:       not tried (no --user)\n"},
      {"after STARTTLS, SIZE without a limit, login accepted",
       Made("smtp.example.org", 587, TlsMode::kStartTls, Details(), true, LoginResult::kAccepted,
            "ann@example.org", "PLAIN"),
       {"mx", "SIZE", "AUTH LOGIN PLAIN", "8BITMIME"},
       "Server:      smtp.example.org port 587\n"
       "TLS:         TLSv1.3, TLS_AES_256_GCM_SHA384 (after STARTTLS)\n"
       "Certificate: CN=mx.example.org\n"
       "SHA-256:     AB:CD:EF\n"
       "Size limit:  none announced (SIZE without a limit)\n"
       "AUTH:        LOGIN PLAIN\n"
       "PIPELINING:  no\n"
       "CHUNKING:    no\n"
       "8BITMIME:    yes\n"
       "SMTPUTF8:    no\n"
       "DSN:         no\n"
       "STARTTLS:    yes, in use\n"
       "Login:       accepted for ann@example.org (PLAIN)\n"},
      {"TLS from the first byte, SIZE 0, login rejected",
       Made("::1", 465, TlsMode::kImplicit, Details(), true, LoginResult::kRejected, "ann",
            "LOGIN"),
       {"mx", "SIZE 0", "AUTH LOGIN"},
       "Server:      ::1 port 465\n"
       "TLS:         TLSv1.3, TLS_AES_256_GCM_SHA384 (from the first byte)\n"
       "Certificate: CN=mx.example.org\n"
       "SHA-256:     AB:CD:EF\n"
       "Size limit:  none announced (SIZE without a limit)\n"
       "AUTH:        LOGIN\n"
       "PIPELINING:  no\n"
       "CHUNKING:    no\n"
       "8BITMIME:    no\n"
       "SMTPUTF8:    no\n"
       "DSN:         no\n"
       "STARTTLS:    no\n"
       "Login:       rejected for ann (LOGIN)\n"},
      {"HELO only, no mechanism for the login",
       Made("mx.test", 25, TlsMode::kNone, std::nullopt, false, LoginResult::kNoMechanism, "ann"),
       {},
       "Server:      mx.test port 25\n"
       "TLS:         none\n"
       "Extensions:  none: the server refused EHLO and took HELO\n"
       "Size limit:  not announced\n"
       "AUTH:        not offered\n"
       "PIPELINING:  no\n"
       "CHUNKING:    no\n"
       "8BITMIME:    no\n"
       "SMTPUTF8:    no\n"
       "DSN:         no\n"
       "STARTTLS:    no\n"
       "Login:       not possible for ann: no mechanism offered for the credential\n"},
      // What a hostile server sends reaches the terminal escaped.
      {"control bytes from the server",
       Made("mx.test", 25, TlsMode::kNone, std::nullopt, true, LoginResult::kFailed, "ann"),
       {"mx", "SIZE 12\x1b[2J", "AUTH PLAIN\x1b]0;x\x07"},
       "Server:      mx.test port 25\n"
       "TLS:         none\n"
       "Size limit:  12\\x1b[2J bytes\n"
       "AUTH:        PLAIN\\x1b]0;X\\x07\n"
       "PIPELINING:  no\n"
       "CHUNKING:    no\n"
       "8BITMIME:    no\n"
       "SMTPUTF8:    no\n"
       "DSN:         no\n"
       "STARTTLS:    no\n"
       "Login:       not finished for ann\n"},
  };
  // The reference is not const because capabilities are filled in here; a case with no EHLO lines
  // keeps default capabilities, giving "not announced" and "not offered".
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.ehlo.empty()) c.report.capabilities = Capabilities::FromEhloReply(c.ehlo);
    EXPECT_EQ(FormatServerReport(c.report), c.text);
  }
}

// Distinct values that are searched for in the program's output, raw and in Base64, to show
// neither ever appears.
constexpr std::string_view kUser = "check-user-5521";
constexpr std::string_view kPassword = "Ch3ck-pa55!";

std::string Base64(std::string_view bytes) {
  return EncodeOnce<Base64Encoder>(bytes);
}

// Greeting and an EHLO reply with the given lines after the first.
std::vector<PeerStep> Opening(std::string_view extensions) {
  return {SendLine("220 mx ready"), ExpectAnyLine(),
          Send("250-mx greets you\r\n" + std::string(extensions))};
}

// Concatenates script pieces in order, so cases can be built from Opening, kLogin and their own
// closing steps.
std::vector<PeerStep> Join(std::initializer_list<std::vector<PeerStep>> parts) {
  std::vector<PeerStep> steps;
  for (const auto& part : parts) steps.insert(steps.end(), part.begin(), part.end());
  return steps;
}

// The AUTH LOGIN exchange: two 334 challenges, each answered by the client with the user name and
// then the password, each Base64-encoded.
const std::vector<PeerStep> kLogin = {Expect("AUTH LOGIN"), SendLine("334 VXNlcm5hbWU6"),
                                      Expect(Base64(kUser)), SendLine("334 UGFzc3dvcmQ6"),
                                      Expect(Base64(kPassword))};

// The report's lines from AUTH on for a server that offers LOGIN and
// PIPELINING, SIZE 1000 before them; login: the value of the last line.
std::string Report(std::string_view host, std::string_view login) {
  // With kOffers the report lists SIZE 1000, AUTH LOGIN and PIPELINING and says no to everything
  // else; only the server line and the login line vary between cases.
  return "Server:      " + std::string(host) +
         "\n"
         "TLS:         none\n"
         "Size limit:  1000 bytes\n"
         "AUTH:        LOGIN\n"
         "PIPELINING:  yes\n"
         "CHUNKING:    no\n"
         "8BITMIME:    no\n"
         "SMTPUTF8:    no\n"
         "DSN:         no\n"
         "STARTTLS:    no\n"
         "Login:       " +
         std::string(login) + "\n";
}

// The last reply line uses "250 " instead of "250-", which ends the EHLO reply Opening started.
constexpr std::string_view kOffers = "250-SIZE 1000\r\n250-PIPELINING\r\n250 AUTH LOGIN\r\n";

struct SessionCase {
  const char* name;
  std::vector<std::string> options;  // before the host
  std::vector<PeerStep> script;
  int exitCode;
  // The report with "{host}" for "127.0.0.1 port N"; "" for none.
  std::string report;
  // A regular expression that the last line of standard error must match in full; when empty,
  // "quillo:" must not appear anywhere in it.
  std::string errorPattern;
};

TEST(CheckProgram, SessionsWithAScriptedServer) {
  const std::string accepted = "accepted for " + std::string(kUser) + " (LOGIN)";
  const std::string rejected = "rejected for " + std::string(kUser) + " (LOGIN)";
  const std::vector<std::string> user = {"--user", std::string(kUser)};
  const SessionCase cases[] = {
      {"no credentials: EHLO, QUIT",
       {},
       Join({Opening(kOffers), {Expect("QUIT")}}),
       0,
       Report("{host}", "not tried (no --user)"),
       ""},
      {"the login accepted", user,
       Join({Opening(kOffers), kLogin, {SendLine("235 2.7.0 ok"), Expect("QUIT")}}), 0,
       Report("{host}", accepted), ""},
      {"the login rejected: exit code 3, the report still shown", user,
       Join({Opening(kOffers),
             kLogin,
             {SendLine("535 5.7.8 Authentication credentials invalid"), Expect("QUIT")}}),
       3, Report("{host}", rejected),
       "quillo: credentials failure: AUTH LOGIN failed: the server rejected the user name or "
       "password \\(535\\).*\n"},
      {"no mechanism for the password: exit code 2", user,
       Join({Opening("250 SIZE 1000\r\n"), {Expect("QUIT")}}), 2,
       "Server:      {host}\n"
       "TLS:         none\n"
       "Size limit:  1000 bytes\n"
       "AUTH:        not offered\n"
       "PIPELINING:  no\n"
       "CHUNKING:    no\n"
       "8BITMIME:    no\n"
       "SMTPUTF8:    no\n"
       "DSN:         no\n"
       "STARTTLS:    no\n"
       "Login:       not possible for " +
           std::string(kUser) + ": no mechanism offered for the credential\n",
       "quillo: .*--auth.*\n"},
      {"EHLO refused, HELO taken",
       {},
       {SendLine("220 old ready"), ExpectAnyLine(), SendLine("502 5.5.1 no EHLO here"),
        ExpectAnyLine(), SendLine("250 old"), Expect("QUIT")},
       0,
       "Server:      {host}\n"
       "TLS:         none\n"
       "Extensions:  none: the server refused EHLO and took HELO\n"
       "Size limit:  not announced\n"
       "AUTH:        not offered\n"
       "PIPELINING:  no\n"
       "CHUNKING:    no\n"
       "8BITMIME:    no\n"
       "SMTPUTF8:    no\n"
       "DSN:         no\n"
       "STARTTLS:    no\n"
       "Login:       not tried (no --user)\n",
       ""},
      {"the greeting refused: no report, exit code 1",
       {},
       {SendLine("554 5.3.2 not now"), Expect("QUIT")},
       1,
       "",
       "quillo: permanent failure: the server refused the session: 554 5.3.2 not now\n"},
      {"STARTTLS asked for but not offered: exit code 1, no report",
       {"--starttls"},
       Join({Opening(kOffers), {Expect("QUIT")}}),
       1,
       "",
       "quillo: .*STARTTLS.*\n"},
  };
  for (const SessionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The peer is started before the program runs so that its port is known and can go into the
    // HOST argument.
    ScriptedPeer peer(c.script);
    peer.Start();
    const std::string host = "127.0.0.1:" + std::to_string(peer.Port());
    std::vector<std::string> args = {"--check", "--verbose"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(host);
    // Only cases whose options start with --user get QUILLO_PASSWORD; the others get an unrelated
    // variable, so no password reaches the program.
    const bool withUser = !c.options.empty() && c.options.front() == "--user";
    const Outcome run = RunQuillo(
        args, test::WithEnvironment(
                  {withUser ? "QUILLO_PASSWORD=" + std::string(kPassword) : "QUILLO_UNSET=1"}));
    // Waiting first lets the peer run its whole script; an empty Failures list then means every
    // Expect step saw the line it wanted.
    EXPECT_TRUE(peer.WaitFinished());
    peer.Stop();
    EXPECT_EQ(peer.Failures(), std::vector<std::string>{});
    EXPECT_EQ(run.exitCode, c.exitCode);
    std::string report = c.report;
    // Only the first "{host}" is replaced, 6 being its length; a refused greeting has an empty
    // report and nothing to replace.
    if (const std::size_t at = report.find("{host}"); at != std::string::npos) {
      report.replace(at, 6, "127.0.0.1 port " + std::to_string(peer.Port()));
    }
    // A failing run prints "error: N" with CRLF after any report on standard output; for the
    // rejected login the output is the full report followed by "error: 3\r\n".
    const std::string failure =
        c.exitCode == 0 ? "" : "error: " + std::to_string(c.exitCode) + "\r\n";
    EXPECT_EQ(run.output, report + failure);
    // --verbose shows the dialogue; the reason, if any, is the last line.
    const std::string lastLine = run.error.substr(run.error.rfind('\n', run.error.size() - 2) + 1);
    if (c.errorPattern.empty()) {
      EXPECT_EQ(run.error.find("quillo:"), std::string::npos) << run.error;
    } else {
      // regex_match must cover the whole line, newline included, which is why every pattern ends
      // in "\n".
      EXPECT_TRUE(std::regex_match(lastLine, std::regex(c.errorPattern))) << run.error;
    }
    // Neither the password nor the Base64 form sent in the AUTH LOGIN exchange may appear on
    // either output stream, even with --verbose showing the dialogue.
    for (const std::string& form : {std::string(kPassword), Base64(kPassword)}) {
      EXPECT_EQ((run.output + run.error).find(form), std::string::npos);
    }
  }
}

// An account gives the server, its port, TLS, the user and the secret's
// source; what it adds for a message (from, headers) does not refuse the
// check.
TEST(CheckProgram, TakesTheServerAndLoginFromAnAccount) {
  char folder[] = "/tmp/quillo-check-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string dir = folder;
  const std::string secret = dir + "/secret";
  // The secret file holds the password followed by a newline, and like the config it is made
  // readable by its owner only.
  std::ofstream(secret) << kPassword << "\n";
  ::chmod(secret.c_str(), 0600);
  // The same script as the accepted-login case, so the account must yield the same user, password
  // and plain session.
  ScriptedPeer peer(Join({Opening(kOffers), kLogin, {SendLine("235 2.7.0 ok"), Expect("QUIT")}}));
  peer.Start();
  const std::string config = dir + "/config.toml";
  // The account names the peer's address and port, turns TLS off, and points at the secret file;
  // from and headers only matter for a message, so a check must ignore them without refusing.
  std::ofstream(config) << "[account.relay]\n"
                        << "host = \"127.0.0.1\"\nport = " << peer.Port() << "\ntls = \"none\"\n"
                        << "user = \"" << kUser << "\"\npassword_file = \"" << secret << "\"\n"
                        << "from = \"a@x.test\"\nheaders = [\"X-Tag: t\"]\n";
  ::chmod(config.c_str(), 0600);
  // -a selects the account by name; no HOST or --user is given, so everything comes from the
  // config file.
  const Outcome run = RunQuillo({"--check", "--config", config, "-a", "relay"});
  EXPECT_TRUE(peer.WaitFinished());
  peer.Stop();
  EXPECT_EQ(peer.Failures(), std::vector<std::string>{});
  EXPECT_EQ(run.exitCode, 0) << run.error;
  // The same report as the command-line case with an accepted login, showing the account fully
  // replaced those options.
  EXPECT_EQ(run.output, Report("127.0.0.1 port " + std::to_string(peer.Port()),
                               "accepted for " + std::string(kUser) + " (LOGIN)"));
  // Without --verbose no dialogue is shown, and with the login accepted there is no reason to
  // print, so standard error stays empty.
  EXPECT_EQ(run.error, "");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quillo
