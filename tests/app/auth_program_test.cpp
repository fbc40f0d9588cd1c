// Authentication as the program does it, run as a subprocess against a
// scripted server: each mechanism's lines on the wire, the initial response
// and its fallback for a long line, the answers to error challenges, a
// mechanism not offered, the reasons and exit codes; where the password or
// token comes from and the mistakes in giving it. Every run is verbose, and
// no output of any run holds the secret in any form; nor does the process
// list when the secret comes from elsewhere than the arguments.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "coders/base64_encoder.h"
#include "program_runner.h"
#include "support/scripted_peer.h"

namespace quillo {
namespace {

using test::Expect;
using test::ExpectAnyLine;
using test::ExpectLinesUntil;
using test::Outcome;
using test::PeerStep;
using test::Program;
using test::ReadFile;
using test::RunQuillo;
using test::ScriptedPeer;
using test::Send;
using test::SendLine;

// The user name goes on the wire in every mechanism, and the one with a comma and an equals sign
// in its OAUTHBEARER case shows how the program escapes it.
constexpr std::string_view kUser = "quillo-user-7731";
// The password must appear in no output and no process list. SecretForms also covers its base64
// and every response built from it.
constexpr std::string_view kPassword = "Pa55-w0rd!sec";
// The OAuth token is held to the same rule as the password: it may be sent to the server but never
// shown.
constexpr std::string_view kToken = "ya29.tok-EN_8842";

// Base64-encodes the whole input in one call. It builds both the lines the scripted server expects
// and the encoded forms that must never be shown.
std::string Base64(std::string_view bytes) {
  return EncodeOnce<Base64Encoder>(bytes);
}

// Builds the SASL PLAIN response: an empty authorization identity, a NUL, the user, a NUL, the
// password, all in base64. With kLongPassword the raw form is 1 + 16 + 1 + 405 = 423 bytes, which
// encodes to 564 characters.
std::string PlainResponse(std::string_view password) {
  return Base64(std::string(1, '\0') + std::string(kUser) + '\0' + std::string(password));
}

// Builds the XOAUTH2 response: "user=" and the user, then "auth=Bearer " and the token, each field
// ended by \x01 and the whole ended by one more \x01, then base64.
std::string XOAuth2Response() {
  return Base64("user=" + std::string(kUser) + "\x01" + "auth=Bearer " + std::string(kToken) +
                "\x01\x01");
}

// Builds the OAUTHBEARER response with a GS2 header "n,a=<user>," and then \x01-separated host,
// port and auth fields. The port is part of the bytes, so the expected line and the secret forms
// must be rebuilt for each run's port.
std::string OAuthBearerResponse(std::string_view escapedUser, uint16_t port) {
  return Base64("n,a=" + std::string(escapedUser) + ",\x01host=127.0.0.1\x01port=" +
                std::to_string(port) + "\x01" + "auth=Bearer " + std::string(kToken) + "\x01\x01");
}

// A password too long for "AUTH PLAIN <response>" in one 512-byte line.
const std::string kLongPassword = "L0ng-" + std::string(400, 'p');

// Every form of a credential that must never be shown.
std::vector<std::string> SecretForms(uint16_t port) {
  // Eleven forms of the secret: the raw secrets, their base64, and each full response the program
  // might build. Both escapings of the OAUTHBEARER user are included, so a leak is caught
  // whichever user a case names.
  std::vector<std::string> forms = {std::string(kPassword),
                                    std::string(kToken),
                                    kLongPassword,
                                    Base64(kPassword),
                                    Base64(kToken),
                                    Base64(kLongPassword),
                                    PlainResponse(kPassword),
                                    PlainResponse(kLongPassword),
                                    XOAuth2Response(),
                                    OAuthBearerResponse(kUser, port),
                                    OAuthBearerResponse("a=2Cb=3Dc", port)};
  // The list is built per call rather than once, because the OAUTHBEARER forms depend on the port
  // of the run.
  return forms;
}

// Owns a temporary file for one scope and removes it on destruction. Copying is deleted so that no
// two objects ever remove the same path.
class TempFile {
 public:
  // The mode is set after the bytes are written. This lets a case give the secret file a mode such
  // as 0644 to provoke the program's readability warning.
  TempFile(std::string_view bytes, mode_t mode) : path_(test::WriteTempFile(bytes)) {
    ::chmod(path_.c_str(), mode);
  }
  ~TempFile() { std::remove(path_.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Greeting, EHLO answered with the given AUTH line, RSET.
std::vector<PeerStep> Opening(std::string_view authLine) {
  return {SendLine("220 ready"), ExpectAnyLine(),
          Send("250-server\r\n250 " + std::string(authLine) + "\r\n"), Expect("RSET"),
          SendLine("250 ok")};
}

// After an accepted authentication: the envelope, the message, QUIT.
std::vector<PeerStep> Transaction() {
  return {Expect("MAIL FROM:<a@x.test>"),
          SendLine("250 ok"),
          Expect("RCPT TO:<b@x.test>"),
          SendLine("250 ok"),
          Expect("DATA"),
          SendLine("354 go"),
          ExpectLinesUntil("."),
          SendLine("250 queued"),
          Expect("QUIT")};
}

// Concatenates the step lists in the order given, so a script reads as opening, exchange, reply,
// then transaction or QUIT.
std::vector<PeerStep> Join(std::initializer_list<std::vector<PeerStep>> parts) {
  std::vector<PeerStep> steps;
  for (const auto& part : parts) steps.insert(steps.end(), part.begin(), part.end());
  return steps;
}

// The LOGIN exchange: the server sends two 334 prompts, and the client must answer the first with
// the base64 user and the second with the base64 password.
const std::vector<PeerStep> kLoginExchange = {Expect("AUTH LOGIN"), SendLine("334 VXNlcm5hbWU6"),
                                              Expect(Base64(kUser)), SendLine("334 UGFzc3dvcmQ6"),
                                              Expect(Base64(kPassword))};
// The closing of every failing script: after a refusal the client is expected to send QUIT and no
// MAIL.
const std::vector<PeerStep> kQuit = {Expect("QUIT")};

// A base64 JSON error challenge. The cases check that the program's reason quotes its status and
// scope, and that the client answers it with the mechanism's own reply before the final 535.
const std::string kOAuthError =
    Base64(R"({"status":"401","schemes":"bearer","scope":"https://mail.google.com/"})");

// One run of the program: its arguments, environment, the server's script, and what the exit code
// and standard error must be.
struct AuthCase {
  // Given to SCOPED_TRACE, so a failing expectation names the case it came from.
  const char* name;
  // Options before the five positionals ("{file}": the secret file), and
  // USER PASSWORD after them, if any.
  std::vector<std::string> options;
  // Appended after the five positionals as the USER and PASSWORD arguments; empty when the
  // credentials come from options or the environment.
  std::vector<std::string> userPassword;
  // "NAME=value" strings for test::WithEnvironment. "QUILLO_PASSWORD=" with no value checks that
  // an empty variable counts as unset.
  std::vector<std::string> environment;
  std::vector<PeerStep> script;  // empty: no server (127.0.0.1:1, nothing listens)
  // Also fixes the expected standard output: empty for 0, otherwise "error: <code>\r\n".
  int exitCode;
  // A regular expression the lines of standard error other than the
  // transcript ("C: ", "S: ") match as a whole.
  std::string errorPattern;
  // For OAUTHBEARER: the user name as the response escapes it; the server
  // must have received that response with its port.
  std::optional<std::string> bearerUser = std::nullopt;
  // The first line of the secret file, and its mode.
  std::optional<std::string> fileLine = std::nullopt;
  // Only used when fileLine is set. It defaults to owner-only, so that only the 0644 case expects
  // the warning about group or others.
  mode_t fileMode = 0600;
};

// In the shown cases, exit 1 marks local and usage failures found before connecting. Exit 2 marks
// refusals the user must act on (534, 538, 530, mechanism not offered), and exit 3 marks 535
// rejections of the credentials.
std::vector<AuthCase> Cases() {
  // Copied into std::string so the case literals can be built with + concatenation.
  const std::string user(kUser);
  const std::string password(kPassword);
  // Aggregate order follows AuthCase. Trailing bearerUser, fileLine and fileMode are given only by
  // cases that need them, with std::nullopt as a placeholder when a later field is set.
  return {
      // Mechanisms and the lines on the wire.
      {"password: LOGIN preferred when offered",
       {},
       {user, password},
       {},
       Join({Opening("AUTH PLAIN LOGIN"), kLoginExchange, {SendLine("235 ok")}, Transaction()}),
       0,
       ""},
      {"password: PLAIN with an initial response when LOGIN is missing",
       {"--user", user},
       {},
       {"QUILLO_PASSWORD=" + password},
       Join({Opening("AUTH PLAIN CRAM-MD5"),
             {Expect("AUTH PLAIN " + PlainResponse(kPassword)), SendLine("235 ok")},
             Transaction()}),
       0,
       ""},
      {"--auth plain chosen over LOGIN",
       {"--auth", "PLAIN"},
       {user, password},
       {},
       Join({Opening("AUTH LOGIN PLAIN"),
             {Expect("AUTH PLAIN " + PlainResponse(kPassword)), SendLine("235 ok")},
             Transaction()}),
       0,
       ""},
      {"PLAIN: a response too long for the command goes after 334",
       {"--auth", "plain", "--user", user, "--password-file", "{file}"},
       {},
       {},
       Join({Opening("AUTH PLAIN"),
             {Expect("AUTH PLAIN"), SendLine("334 "), Expect(PlainResponse(kLongPassword)),
              SendLine("235 ok")},
             Transaction()}),
       0,
       "",
       std::nullopt,
       kLongPassword},
      {"token: XOAUTH2 preferred when offered",
       {"--user", user},
       {},
       {"QUILLO_OAUTH2_TOKEN=" + std::string(kToken)},
       Join({Opening("AUTH LOGIN OAUTHBEARER XOAUTH2"),
             {Expect("AUTH XOAUTH2 " + XOAuth2Response()), SendLine("235 ok")},
             Transaction()}),
       0,
       ""},
      {"token: OAUTHBEARER names host and port, escapes the user",
       {"--user", "a,b=c", "--oauth2-token-command", "echo " + std::string(kToken)},
       {},
       {},
       Join({Opening("AUTH LOGIN OAUTHBEARER"),
             {ExpectAnyLine(), SendLine("235 ok")},
             Transaction()}),
       0,
       "",
       "a=2Cb=3Dc"},
      // Error challenges: the mechanism's answer, then the final reply.
      {"XOAUTH2 error challenge answered with an empty line",
       {"--auth", "xoauth2", "--user", user},
       {},
       {"QUILLO_OAUTH2_TOKEN=" + std::string(kToken)},
       Join({Opening("AUTH XOAUTH2"),
             {Expect("AUTH XOAUTH2 " + XOAuth2Response()), SendLine("334 " + kOAuthError),
              Expect(""), SendLine("535 5.7.8 Username and Password not accepted")},
             kQuit}),
       3,
       "quillo: credentials failure: AUTH XOAUTH2 failed: the server rejected the OAuth token "
       "\\(535\\); OAuth status "
       "401, scope https://mail.google.com/; server said: \"5.7.8 Username and Password not "
       "accepted\"\n"},
      {"OAUTHBEARER error challenge answered with AQ==",
       {"--auth", "oauthbearer", "--user", user, "--oauth2-token-file", "{file}"},
       {},
       {},
       Join({Opening("AUTH OAUTHBEARER"),
             {ExpectAnyLine(), SendLine("334 " + kOAuthError), Expect("AQ=="),
              SendLine("535 5.7.8 invalid token")},
             kQuit}),
       3,
       "quillo: credentials failure: AUTH OAUTHBEARER failed: the server rejected the OAuth token "
       "\\(535\\); OAuth "
       "status 401, .*\n",
       user,
       std::string(kToken)},
      // What the server's refusal means for the user.
      {"534: mechanism too weak",
       {},
       {user, password},
       {},
       Join({Opening("AUTH LOGIN"),
             kLoginExchange,
             {SendLine("534-5.7.9 Application-specific password required."),
              SendLine("534 5.7.9 Learn more")},
             kQuit}),
       2,
       "quillo: credentials failure: AUTH LOGIN failed: the server finds this mechanism too weak "
       ".*app password.*\n"},
      {"538: encryption required",
       {"--auth", "plain"},
       {user, password},
       {},
       Join({Opening("AUTH PLAIN"),
             {ExpectAnyLine(), SendLine("538 5.7.11 Encryption required")},
             kQuit}),
       2,
       "quillo: credentials failure: AUTH PLAIN failed: the server requires an encrypted "
       "connection .*\n"},
      // A server repeating what it was sent: masked in the reason and in -v.
      {"535 repeating the PLAIN line and the password",
       {"--auth", "plain"},
       {user, password},
       {},
       Join({Opening("AUTH PLAIN"),
             {Expect("AUTH PLAIN " + PlainResponse(kPassword)),
              Send("535-5.7.8 bad: AUTH PLAIN " + PlainResponse(kPassword) + "\r\n535 5.7.8 (" +
                   password + ")\r\n")},
             kQuit}),
       3,
       "quillo: credentials failure: AUTH PLAIN failed: .*\"5\\.7\\.8 bad: AUTH PLAIN "
       "<credentials>\"\n"},
      {"535 repeating LOGIN's password in base64",
       {},
       {user, password},
       {},
       Join({Opening("AUTH LOGIN"),
             kLoginExchange,
             {SendLine("535 5.7.8 " + Base64(kPassword) + " refused")},
             kQuit}),
       3,
       "quillo: credentials failure: AUTH LOGIN failed: .*\"5\\.7\\.8 <credentials> refused\"\n"},
      {"530: authentication required",
       {},
       {user, password},
       {},
       Join({Opening("AUTH LOGIN"),
             {Expect("AUTH LOGIN"), SendLine("530 5.7.0 Must issue a STARTTLS command first")},
             kQuit}),
       2,
       "quillo: credentials failure: AUTH LOGIN failed: the server requires authentication first "
       ".*\n"},
      {"5.7.139: basic authentication disabled",
       {},
       {user, password},
       {},
       Join({Opening("AUTH LOGIN"),
             kLoginExchange,
             {SendLine("535 5.7.139 Authentication unsuccessful, basic authentication is "
                       "disabled.")},
             kQuit}),
       3,
       "quillo: credentials failure: AUTH LOGIN failed: basic authentication is disabled for this "
       "account "
       "\\(5.7.139\\); use an app password or an OAuth token; .*\n"},
      {"5.7.30: basic authentication disabled",
       {"--auth", "plain"},
       {user, password},
       {},
       Join({Opening("AUTH PLAIN"),
             {ExpectAnyLine(), SendLine("535 5.7.30 Basic authentication is not supported")},
             kQuit}),
       3,
       "quillo: credentials failure: AUTH PLAIN failed: basic authentication is disabled "
       ".*\\(5.7.30\\).*\n"},
      // Mechanisms not offered.
      {"--auth not offered: nothing is sent, exit 2 before MAIL",
       {"--auth", "xoauth2", "--user", user},
       {},
       {"QUILLO_OAUTH2_TOKEN=" + std::string(kToken)},
       Join({Opening("AUTH LOGIN PLAIN"), kQuit}),
       2,
       "quillo: credentials failure: server does not offer AUTH XOAUTH2 \\(it offers: LOGIN "
       "PLAIN\\); the message "
       "was not sent: .*--auth.*\n"},
      {"--user and no usable mechanism: nothing is sent, exit 2 before MAIL",
       {"--user", user},
       {},
       {"QUILLO_PASSWORD=" + password},
       Join({Opening("AUTH CRAM-MD5"), kQuit}),
       2,
       "quillo: credentials failure: server offers neither AUTH LOGIN nor AUTH PLAIN \\(it offers: "
       "CRAM-MD5\\); the "
       "message was not sent: .*--starttls.*\n"},
      {"--user and a token, no AUTH at all: exit 2 before MAIL",
       {"--user", user},
       {},
       {"QUILLO_OAUTH2_TOKEN=" + std::string(kToken)},
       Join({Opening("SIZE 1000"), kQuit}),
       2,
       "quillo: credentials failure: server offers neither AUTH XOAUTH2 nor AUTH OAUTHBEARER \\(it "
       "offers: none\\); "
       ".*\n"},
      {"no usable mechanism: goes on without, saying so",
       {},
       {user, password},
       {},
       Join({Opening("AUTH CRAM-MD5"), Transaction()}),
       0,
       "quillo: warning: server offers neither AUTH LOGIN nor AUTH PLAIN \\(it offers: "
       "CRAM-MD5\\); going on without authentication\n"},
      {"no usable mechanism, control bytes in its list: shown escaped",
       {},
       {user, password},
       {},
       Join({Opening("AUTH CRAM-MD5 X\x1b[2J\xC2\x9B"
                     "2J"),
             Transaction()}),
       0,
       "quillo: warning: server offers neither AUTH LOGIN nor AUTH PLAIN \\(it offers: "
       "CRAM-MD5 X\\\\x1b\\[2J\\\\xc2\\\\x9b2J\\); going on without authentication\n"},
      // Where the secret comes from.
      {"password file: its first line",
       {"--user", user, "--password-file", "{file}"},
       {},
       {},
       Join({Opening("AUTH LOGIN"), kLoginExchange, {SendLine("235 ok")}, Transaction()}),
       0,
       "",
       std::nullopt,
       password + "\nsecond line"},
      {"password file others can read: a warning, and it is used",
       {"--user", user, "--password-file", "{file}"},
       {},
       {},
       Join({Opening("AUTH LOGIN"), kLoginExchange, {SendLine("235 ok")}, Transaction()}),
       0,
       "quillo: warning: the secret file \".*\" can be read by group or others \\(mode 0?644\\); "
       "chmod 600 it\n",
       std::nullopt,
       password,
       0644},
      {"password command: its first line",
       {"--user", user, "--password-command", "printf '%s\\nignored\\n' " + password},
       {},
       {},
       Join({Opening("AUTH LOGIN"), kLoginExchange, {SendLine("235 ok")}, Transaction()}),
       0,
       ""},
      {"failing password command: exit 1 before connecting",
       {"--user", user, "--password-command", "exit 3"},
       {},
       {},
       {},
       1,
       "quillo: local failure: the secret command exited with status 3\n"},
      {"password command printing nothing: exit 1 before connecting",
       {"--user", user, "--password-command", "true"},
       {},
       {},
       {},
       1,
       "quillo: local failure: the secret command printed nothing on its first line\n"},
      {"missing password file: exit 1",
       {"--user", user, "--password-file", "/nonexistent/quillo-secret"},
       {},
       {},
       {},
       1,
       "quillo: local failure: cannot read the secret file \"/nonexistent/quillo-secret\". .*\n"},
      // Mistakes in giving the credentials: usage errors.
      {"positional password and QUILLO_PASSWORD",
       {},
       {user, password},
       {"QUILLO_PASSWORD=" + password},
       {},
       1,
       "quillo: local failure: the password is given twice, by the PASSWORD argument and by "
       "QUILLO_PASSWORD: "
       "give it once\n"},
      {"positional password and --password-command",
       {"--password-command", "echo x"},
       {user, password},
       {},
       {},
       1,
       "quillo: local failure: the password is given twice, .*\n"},
      {"two password options",
       {"--user", user, "--password-file", "/dev/null", "--password-command", "echo x"},
       {},
       {},
       {},
       1,
       "quillo: local failure: the password is given twice, by --password-file and by "
       "--password-command: give "
       "it once\n"},
      {"a password and a token",
       {"--user", user, "--oauth2-token-command", "echo x"},
       {},
       {"QUILLO_PASSWORD=" + password},
       {},
       1,
       "quillo: local failure: a password \\(by QUILLO_PASSWORD\\) and an OAuth token \\(by "
       "--oauth2-token-command\\): give one of them\n"},
      {"unknown mechanism",
       {"--auth", "cram-md5"},
       {user, password},
       {},
       {},
       1,
       "quillo: local failure: --auth: \"cram-md5\" is not login, plain, xoauth2 or oauthbearer\n"},
      {"token for a password mechanism",
       {"--auth", "login", "--user", user},
       {},
       {"QUILLO_OAUTH2_TOKEN=" + std::string(kToken)},
       {},
       1,
       "quillo: local failure: --auth login takes a password, not an OAuth token\n"},
      {"a token mechanism for a password",
       {"--auth", "xoauth2"},
       {user, password},
       {},
       {},
       1,
       "quillo: local failure: --auth xoauth2 takes an OAuth token, not a password\n"},
      {"QUILLO_PASSWORD without a user name",
       {},
       {},
       {"QUILLO_PASSWORD=" + password},
       {},
       1,
       "quillo: local failure: QUILLO_PASSWORD gives a password but no user name: add --user "
       "NAME\n"},
      {"--user beside USER",
       {"--user", user},
       {user, password},
       {},
       {},
       1,
       "quillo: local failure: --user and the USER argument: give the user name once\n"},
      {"--auth without credentials",
       {"--auth", "plain"},
       {},
       {},
       {},
       1,
       "quillo: local failure: --auth plain needs --user NAME with a password or an OAuth token\n"},
      {"an empty QUILLO_PASSWORD counts as unset",
       {},
       {user, password},
       {"QUILLO_PASSWORD="},
       Join({Opening("AUTH LOGIN"), kLoginExchange, {SendLine("235 ok")}, Transaction()}),
       0,
       ""},
      {"--user without a secret",
       {"--user", user},
       {},
       {},
       {},
       1,
       "quillo: local failure: --user needs a password .*\n"},
  };
}

// Replaces every occurrence of name with value. Moving past the inserted value keeps a value that
// contains name from being rescanned: "{file}" replaced by "/t/{file}" yields "/t/{file}" once,
// without looping.
std::string Substitute(std::string text, std::string_view name, const std::string& value) {
  for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
    text.replace(at, name.size(), value);
    at += value.size();
  }
  return text;
}

// Standard error without the transcript lines of --verbose.
std::string WithoutTranscript(const std::string& error) {
  // Reads standard error line by line. Every kept line gets a trailing "\n", even a final line
  // that had none, so a pattern must end in \n for each reason line it matches.
  std::istringstream lines(error);
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    // "C:" alone is the transcript of an empty client line, such as the empty answer to the
    // XOAUTH2 error challenge. With its space gone it would not match the "C: " prefix.
    if (line.starts_with("C: ") || line.starts_with("S: ") || line == "C:") continue;
    kept += line + "\n";
  }
  return kept;
}

// Runs every case of Cases() in turn, each against its own scripted server or none, and checks the
// exit code, the output, the reasons and that no secret form appears anywhere.
TEST(ProgramAuthentication, MechanismsSourcesAndReasons) {
  // A single body file serves every case; only the secret file is made per case.
  const TempFile body("the body\n", 0600);
  for (const AuthCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    std::optional<TempFile> secretFile;
    // The secret file ends in "\n" so the program must take only the first line. The "second line"
    // case checks that later lines are ignored.
    if (c.fileLine) secretFile.emplace(*c.fileLine + "\n", c.fileMode);
    std::optional<ScriptedPeer> peer;
    std::string host = "127.0.0.1:1";
    uint16_t port = 1;
    // The scripted server is started before the program runs so its port can go into the host
    // argument; port 1 remains for cases with no server.
    if (!c.script.empty()) {
      peer.emplace(c.script);
      peer->Start();
      port = peer->Port();
      host = "127.0.0.1:" + std::to_string(port);
    }
    // Every run is verbose, so the transcript in standard error is also scanned for secrets below.
    std::vector<std::string> args = {"--verbose", "--timeout", "10"};
    for (const std::string& option : c.options) {
      // "{file}" is replaced only when the case made a secret file. Otherwise options such as
      // "/nonexistent/quillo-secret" pass through unchanged.
      args.push_back(secretFile ? Substitute(option, "{file}", secretFile->Path()) : option);
    }
    // The five positionals: sender, recipient, body path, host with port, and "s".
    args.insert(args.end(), {"a@x.test", "b@x.test", body.Path(), host, "s"});
    args.insert(args.end(), c.userPassword.begin(), c.userPassword.end());

    const Outcome run = RunQuillo(args, test::WithEnvironment(c.environment));
    if (peer) {
      // Waits for the server to reach the end of its script before stopping it; Failures() then
      // lists each step the client did not meet.
      EXPECT_TRUE(peer->WaitFinished());
      peer->Stop();
      EXPECT_EQ(peer->Failures(), std::vector<std::string>{});
      // The OAUTHBEARER line is checked in the bytes the server received, because its response
      // embeds the port and cannot be written into the script before the server starts.
      if (c.bearerUser) {
        const std::string line =
            "AUTH OAUTHBEARER " + OAuthBearerResponse(*c.bearerUser, port) + "\r\n";
        EXPECT_NE(peer->Received().find(line), std::string::npos) << peer->Received();
      }
    }
    EXPECT_EQ(run.exitCode, c.exitCode);
    // Standard output carries only the exit code line, with CRLF, on failure, and nothing on
    // success.
    EXPECT_EQ(run.output, c.exitCode == 0 ? "" : "error: " + std::to_string(c.exitCode) + "\r\n");
    const std::string reasons = WithoutTranscript(run.error);
    // regex_match must match the whole of the non-transcript text. An empty pattern therefore
    // requires that the program printed no reason or warning at all.
    EXPECT_TRUE(std::regex_match(reasons, std::regex(c.errorPattern))) << run.error;
    // Uses the run's real port so the OAUTHBEARER forms are exactly those this run could have
    // produced. Both streams are searched, including the transcript, which covers the masking of
    // the secret in the -v output.
    for (const std::string& secret : SecretForms(port)) {
      EXPECT_EQ(run.output.find(secret), std::string::npos) << secret;
      EXPECT_EQ(run.error.find(secret), std::string::npos) << secret;
    }
  }
}

// A password from the environment, a file or a command never enters the
// process's argument list, not even once it has been sent.
TEST(ProgramAuthentication, SecretFromElsewhereStaysOutOfTheProcessList) {
  const TempFile body("x\n", 0600);
  const TempFile secret(std::string(kPassword) + "\n", 0600);
  const std::string password(kPassword);
  // Three sources of the password: the environment, a file and a command, none of which pass it as
  // an argument.
  const struct {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> environment;
  } cases[] = {
      {"environment", {}, {"QUILLO_PASSWORD=" + password}},
      {"file", {"--password-file", secret.Path()}, {}},
      {"command", {"--password-command", "cat " + secret.Path()}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The server stalls once the password has arrived.
    ScriptedPeer peer(Join({Opening("AUTH LOGIN"), kLoginExchange, {test::Stall()}}));
    peer.Start();
    // The short timeout is what ends the run once the server stalls.
    std::vector<std::string> args = {"--timeout", "2", "--user", std::string(kUser)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"a@x.test", "b@x.test", body.Path(),
                             "127.0.0.1:" + std::to_string(peer.Port()), "s"});
    Program program(args, test::WithEnvironment(c.environment));
    const std::string sent = Base64(kPassword);
    // Polls for up to 500 × 10 ms, about five seconds, until the base64 password has reached the
    // server; the argument list is then read at its latest and most telling moment.
    for (int i = 0; i < 500 && peer.Received().find(sent) == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // /proc/<pid>/cmdline holds the running process's arguments separated by NUL bytes, so find()
    // checks them as one string.
    const std::string cmdline = ReadFile("/proc/" + std::to_string(program.Pid()) + "/cmdline");
    // Finding a recipient proves the file was read. Otherwise an empty read would let every
    // absence check below pass.
    EXPECT_NE(cmdline.find("a@x.test"), std::string::npos) << "cmdline not read";
    for (const std::string& form : SecretForms(peer.Port())) {
      EXPECT_EQ(cmdline.find(form), std::string::npos) << form;
    }
    const Outcome run = program.Wait();
    // A stalled server after the password ends in exit 2 in all three cases.
    EXPECT_EQ(run.exitCode, 2) << run.error;
    peer.Stop();
  }
}

// A name for this machine that is not spelled as loopback but reaches the
// IPv4 loopback (as /etc/hosts often has it); "" when there is none.
std::string LoopbackByAnotherName() {
  // The buffer is zeroed and gethostname gets one byte less than its size, so the name always
  // stays NUL-terminated.
  char name[256] = {};
  // "localhost" is skipped because it is spelled as loopback, which the test needs to avoid.
  if (::gethostname(name, sizeof name - 1) != 0 || std::string_view(name) == "localhost") return {};
  // Only IPv4 addresses are asked for, since the scripted server is reached on 127.0.0.1.
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &found) != 0) return {};
  bool loopback = true;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const auto* address = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    loopback = loopback && (ntohl(address->sin_addr.s_addr) >> 24) == 127;
  }
  ::freeaddrinfo(found);
  // An empty string tells the caller there is no such name.
  return loopback ? name : "";
}

// A password about to cross the network without TLS gets a warning, named by
// the host as the user gave it; the exchange still happens.
TEST(ProgramAuthentication, PasswordWithoutTlsToAnotherHostIsWarnedAbout) {
  // Without such a name the test is skipped rather than failed, because the warning needs a host
  // not spelled as loopback that still reaches the local server.
  const std::string name = LoopbackByAnotherName();
  if (name.empty()) GTEST_SKIP() << "no name of this machine reaches 127.0.0.1";
  const TempFile body("x\n", 0600);
  ScriptedPeer peer(
      Join({Opening("AUTH LOGIN"), kLoginExchange, {SendLine("235 ok")}, Transaction()}));
  peer.Start();
  // Not verbose, so standard error must hold the warning alone. The password comes from the
  // positional argument.
  const Outcome run =
      RunQuillo({"a@x.test", "b@x.test", body.Path(), name + ":" + std::to_string(peer.Port()), "s",
                 std::string(kUser), std::string(kPassword)});
  EXPECT_TRUE(peer.WaitFinished());
  peer.Stop();
  EXPECT_EQ(peer.Failures(), std::vector<std::string>{});
  EXPECT_EQ(run.exitCode, 0);
  // The warning names the host exactly as given in the argument, and the exit code 0 shows the
  // exchange and delivery went on after it.
  EXPECT_EQ(run.error, "quillo: warning: the password goes to " + name +
                           " without TLS; anyone on the way can read it\n");
}

}  // namespace
}  // namespace quillo
