// The request made from a command line: argument counts and empty arguments,
// addresses and recipient lists, the port, the time limits; and the units it
// uses: the list splitter and the media type table.
#include "app/request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/address_list.h"
#include "app/app_errors.h"
#include "app/credentials.h"
#include "app/mime_types.h"

namespace quillo {
namespace {

// Joins the mailboxes with " | ", each prefixed by "[name] " when it has a display name: {Bob,
// b@x} and {"", c@x} give "[Bob] b@x | c@x"; an empty list gives "".
std::string Show(const std::vector<Mailbox>& list) {
  std::string text;
  for (const Mailbox& m : list) {
    text += (text.empty() ? "" : " | ") +
            (m.displayName.empty() ? "" : "[" + m.displayName + "] ") + m.address;
  }
  return text;
}

// Parses the words as a command line and builds the request with the given environment; the
// default environment is used where a test does not set one.
SendRequest Make(const std::vector<std::string>& args, ProgramEnvironment environment = {}) {
  return MakeRequest(ParseCommandLine(args), environment);
}

// The UsageError text of a command line; "" when it makes a request.
std::string Refusal(const std::vector<std::string>& args) {
  // Only UsageError is caught; any other exception escapes Refusal and fails the test.
  try {
    Make(args);
  } catch (const UsageError& e) {
    return e.what();
  }
  return "";
}

// The shortest accepted positional line: FROM TO BODYFILE HOST SUBJECT, with no credentials.
const std::vector<std::string> kFive = {"a@x.test", "b@x.test", "body.txt", "mx.test", "Hi"};

TEST(MakeRequest, ArgumentCountsAndEmptyArguments) {
  // Five and seven arguments are accepted; fewer than five give the count with the singular
  // "argument" for one, six asks for USER and PASSWORD together, and eight or more name the limit
  // of seven. An empty argument is refused with its position and role.
  struct Case {
    std::vector<std::string> args;
    std::string refusal;  // "": accepted
  } cases[] = {
      {kFive, ""},
      {{"a@x.test", "b@x.test", "body.txt", "mx.test", "Hi", "user", "pw"}, ""},
      {{"--verbose", "a@x.test", "b@x.test"},
       "2 arguments: FROM TO BODYFILE HOST SUBJECT are needed (see quillo --help)"},
      {{"--verbose", "a@x.test"},
       "1 argument: FROM TO BODYFILE HOST SUBJECT are needed (see quillo --help)"},
      {{"a", "b", "c", "d", "e", "f"}, "6 arguments: give USER and PASSWORD both, or neither"},
      {{"a", "b", "c", "d", "e", "f", "g", "h"},
       "8 arguments: at most 7 (FROM TO BODYFILE HOST[:PORT] SUBJECT USER PASSWORD)"},
      {{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"},
       "10 arguments: at most 7 (FROM TO BODYFILE HOST[:PORT] SUBJECT USER PASSWORD)"},
      {{"a@x.test", "b@x.test", "body.txt", "mx.test", ""}, "argument 5 (SUBJECT) is empty"},
      {{"", "b@x.test", "body.txt", "mx.test", "Hi"}, "argument 1 (FROM) is empty"},
      {{"a@x.test", "b@x.test", "", "mx.test", "Hi"}, "argument 3 (BODYFILE) is empty"},
      {{"a@x.test", "b@x.test", "body.txt", "mx.test", "Hi", "", "pw"},
       "argument 6 (USER) is empty"},
      {{"a@x.test", "b@x.test", "body.txt", "mx.test", "Hi", "user", ""},
       "argument 7 (PASSWORD) is empty"},
      // Options after the arguments are named, whatever count they make.
      {{"a@x.test", "b@x.test", "body.txt", "mx.test", "Hi", "-v"},
       "-v after the arguments: options go before them (quillo [OPTION]... FROM TO BODYFILE "
       "HOST[:PORT] SUBJECT [USER PASSWORD])"},
      {{"a@x.test", "b@x.test", "body.txt", "mx.test", "Hi", "--port", "587"},
       "--port after the arguments: options go before them (quillo [OPTION]... FROM TO BODYFILE "
       "HOST[:PORT] SUBJECT [USER PASSWORD])"},
      {{"a@x.test", "b@x.test", "body.txt", "mx.test", "Hi", "--password-file=/secret", "x", "y"},
       "--password-file after the arguments: options go before them (quillo [OPTION]... FROM TO "
       "BODYFILE HOST[:PORT] SUBJECT [USER PASSWORD])"},
      {{"a@x.test", "b@x.test", "--tls", "body.txt", "mx.test", "Hi"},
       "--tls after the arguments: options go before them (quillo [OPTION]... FROM TO BODYFILE "
       "HOST[:PORT] SUBJECT [USER PASSWORD])"},
      // A PASSWORD may begin like an option; no option name, no such reading;
      // after "--" every argument is meant as one.
      {{"a@x.test", "b@x.test", "body.txt", "mx.test", "Hi", "user", "-v"}, ""},
      {{"a@x.test", "b@x.test", "body.txt", "mx.test", "-- news --"}, ""},
      {{"--", "a@x.test", "b@x.test", "body.txt", "mx.test", "-v"}, ""},
  };
  // PrintToString prints the argument vector, so a failing case shows which command line it was.
  for (const auto& c : cases) {
    EXPECT_EQ(Refusal(c.args), c.refusal) << ::testing::PrintToString(c.args);
  }
}

TEST(MakeRequest, RetryPolicyFromTheOptions) {
  // --retry-quota means nothing without a retry option, so alone it is refused.
  EXPECT_EQ(Refusal({"--retry-quota", "a@x.test", "b@x.test", "body.txt", "mx.test", "Hi"}),
            "--retry-quota needs --retry or --retry-for");
  // With neither --retry nor --retry-for, retrying is off.
  EXPECT_FALSE(Make(kFive).retry.Enabled());
  const SendRequest both = Make({"--retry", "2", "--retry-for", "5m", "--retry-quota", "a@x.test",
                                 "b@x.test", "body.txt", "mx.test", "Hi"});
  EXPECT_EQ(both.retry.retries, 2u);
  // --retry-for 5m comes out as 300 seconds.
  EXPECT_EQ(both.retry.budget, std::chrono::seconds(300));
  EXPECT_TRUE(both.retry.quota);
  const SendRequest budget =
      Make({"--retry-for", "90s", "a@x.test", "b@x.test", "body.txt", "mx.test", "Hi"});
  // --retry-for alone leaves the retry count unset yet turns retrying on, and without
  // --retry-quota the quota flag stays off.
  EXPECT_EQ(budget.retry.retries, std::nullopt);
  EXPECT_TRUE(budget.retry.Enabled());
  EXPECT_FALSE(budget.retry.quota);
}

// The usage text is wanted for fewer than five arguments only while no option is given: an empty
// argument still counts as one, and a single --dry-run turns it off even with one argument.
TEST(MakeRequest, UsageTextOnlyForFewArgumentsAndNoOption) {
  EXPECT_TRUE(WantsUsageText(ParseCommandLine(std::vector<std::string>{})));
  EXPECT_TRUE(WantsUsageText(ParseCommandLine(std::vector<std::string>{"a", "b", "c", "d"})));
  EXPECT_TRUE(WantsUsageText(ParseCommandLine(std::vector<std::string>{"a", "", "c", "d"})));
  EXPECT_FALSE(WantsUsageText(ParseCommandLine(kFive)));
  EXPECT_FALSE(WantsUsageText(ParseCommandLine(std::vector<std::string>{"--dry-run", "a"})));
}

TEST(MakeRequest, AddressesOfSenderAndRecipients) {
  // recipients is the To list as Show prints it, then " cc: " and " bcc: " with their lists when
  // they are not empty.
  struct Case {
    std::string from, to;
    std::vector<std::string> options;
    std::string sender, recipients;  // recipients: To, then "cc:" and "bcc:" lists
  } cases[] = {
      {"me@example.org", "you@example.org", {}, "me@example.org", "you@example.org"},
      {"Me Myself <me@example.org>",
       "<you@example.org>",
       {},
       "[Me Myself] me@example.org",
       "you@example.org"},
      {"\"Me, Myself\" <me@example.org>",
       "a@x.test",
       {},
       "[Me, Myself] me@example.org",
       "a@x.test"},
      {"Grüße <g@example.org>", "a@x.test", {}, "[Grüße] g@example.org", "a@x.test"},
      {"me@x.test",
       "a@x.test, Bob <b@x.test>; \"Smith, Ann\" <ann@x.test>,",
       {},
       "me@x.test",
       "a@x.test | [Bob] b@x.test | [Smith, Ann] ann@x.test"},
      // A quoted local part may hold a comma and a blank; it stays quoted.
      {"me@x.test", "\"john, doe\"@x.test", {}, "me@x.test", "\"john, doe\"@x.test"},
      {"me@x.test", "\"john doe\"@x.test", {}, "me@x.test", "\"john doe\"@x.test"},
      // Quotes that were not needed go.
      {"me@x.test", "\"john\"@x.test", {}, "me@x.test", "john@x.test"},
      {"me@x.test",
       "a@x.test",
       {"--cc", "c1@x.test; c2@x.test", "--cc", "c3@x.test", "--bcc", "Hidden <h@x.test>"},
       "me@x.test",
       "a@x.test cc: c1@x.test | c2@x.test | c3@x.test bcc: [Hidden] h@x.test"},
      // RFC 5322 forms: a comment names the mailbox; a group gives its members.
      {"me@x.test (Me Myself)",
       "bob@example.org (Bob Smith), Team: a@example.org, b@example.org;",
       {"--cc", "Undisclosed:;"},
       "[Me Myself] me@x.test",
       "[Bob Smith] bob@example.org | a@example.org | b@example.org"},
      // TO may name nobody when --cc or --bcc does.
      {"me@x.test", ",", {"--bcc", "h@x.test"}, "me@x.test", " bcc: h@x.test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    std::vector<std::string> args = c.options;
    // The options go first, since options after the arguments are refused; SUBJECT is a plain "s".
    args.insert(args.end(), {c.from, c.to, "body.txt", "mx.test", "s"});
    const SendRequest r = Make(args);
    const Mailbox& s = r.sender;
    // The sender is printed the way Show prints one mailbox, so display name handling is checked
    // the same way for both sides.
    EXPECT_EQ((s.displayName.empty() ? "" : "[" + s.displayName + "] ") + s.address, c.sender);
    std::string recipients = Show(r.to);
    // Only non-empty lists add their label, so the last case, with an empty To, begins with the
    // space of " bcc: ".
    if (!r.cc.empty()) recipients += " cc: " + Show(r.cc);
    if (!r.bcc.empty()) recipients += " bcc: " + Show(r.bcc);
    EXPECT_EQ(recipients, c.recipients);
  }
}

// Each refusal must name where the bad text came from (FROM, TO, --cc or --bcc); text that carries
// command words or a line break is refused too, and for those only the prefix up to "Address" is
// checked.
TEST(MakeRequest, RefusesAddressesWithTheOffendingText) {
  struct Case {
    std::vector<std::string> args;
    std::string refusal;
  } cases[] = {
      {{"me", "a@x.test", "b", "h", "s"}, "FROM: Address \"me\": no \"@\""},
      {{"Me <me@x.test", "a@x.test", "b", "h", "s"}, "FROM: Address \"Me <me@x.test\""},
      {{"a@x.test> RET=HDRS ENVID=x", "a@x.test", "b", "h", "s"}, "FROM: Address"},
      {{"me@x.test", "a@example.org b@example.org", "b", "h", "s"},
       "TO: Address \"a@example.org b@example.org\": blank outside quotes"},
      {{"me@x.test", "John Smith john@x.org", "b", "h", "s"},
       "TO: Address \"John Smith john@x.org\": a name goes before the address in angle "
       "brackets: write \"John Smith\" <john@x.org>."},
      {{"me@x.test", "Team: a@x.test b@x.test;", "b", "h", "s"},
       "TO: Address \"a@x.test b@x.test\": blank outside quotes"},
      {{"me@x.test", "a@x.test, @x.test", "b", "h", "s"}, "TO: Address \"@x.test\""},
      {{"me@x.test", "a@x.test,b@", "b", "h", "s"}, "TO: Address \"b@\""},
      {{"me@x.test", "a@@x.test", "b", "h", "s"}, "TO: Address \"a@@x.test\""},
      {{"me@x.test", "a@x.test\r\nRCPT TO:<v@x>", "b", "h", "s"}, "TO: Address"},
      {{"me@x.test", "Ann <a@b.c> d@e.f", "b", "h", "s"}, "text after \">\""},
      {{"--cc", "c@x.test d@x.test", "me@x.test", "a@x.test", "b", "h", "s"}, "--cc: Address"},
      {{"--bcc", "nobody", "me@x.test", "a@x.test", "b", "h", "s"}, "--bcc: Address \"nobody\""},
      {{"me@x.test", " , ;", "b", "h", "s"}, "no recipient: TO, --cc and --bcc name no address"},
  };
  for (const auto& c : cases) {
    const std::string refusal = Refusal(c.args);
    // A refusal passes if it contains the expected part anywhere; an accepted line gives "", which
    // fails unless the expected part is empty.
    EXPECT_NE(refusal.find(c.refusal), std::string::npos)
        << ::testing::PrintToString(c.args) << " -> " << refusal;
  }
}

// The port comes from HOST:PORT or from --port, never from both; after the colon only 1 to 65535
// is a port, and a bare IPv6 address stands as it is unless its last group could also be read as a
// port.
TEST(MakeRequest, PortFromHostOrOptionButNotBoth) {
  struct Case {
    std::vector<std::string> options;
    std::string host;
    std::string expected;  // host:port, "default" for no port, or the refusal
  } cases[] = {
      {{}, "mx.test", "mx.test:default"},
      {{}, "mx.test:2525", "mx.test:2525"},
      {{"--port", "587"}, "mx.test", "mx.test:587"},
      {{"--port", "587"}, "mx.test:25", "--port 587 and the port of HOST \"mx.test:25\""},
      {{"--port=2525"}, "127.0.0.1:2525", "--port 2525 and the port of HOST"},
      // What follows the colon is no port: refused, not looked up as a name.
      {{"--port", "587"}, "mx.test:0", "HOST \"mx.test:0\": \"0\" is not a port number"},
      {{}, "mx.test:99999", "HOST \"mx.test:99999\": \"99999\" is not a port number"},
      {{}, "mx.test:abc", "HOST \"mx.test:abc\": \"abc\" is not a port number"},
      {{}, "mx.test:", "HOST \"mx.test:\": \"\" is not a port number"},
      {{}, "[::1]:0", "HOST \"[::1]:0\": \"0\" is not a port number"},
      {{}, "[::1]2525", "HOST \"[::1]2525\": \"2525\" is not a port number"},
      {{}, "[::1]:2525", "::1:2525"},
      // A bare IPv6 address: as it stands, unless it reads as an address and
      // a port as well.
      {{}, "::1", "::1:default"},
      {{}, "2001:db8::1", "2001:db8::1:default"},
      {{}, "2001:db8::25", "2001:db8::25:default"},
      {{}, "2001:db8:0:0:0:0:0:25", "2001:db8:0:0:0:0:0:25:default"},
      {{}, "fe80::1%eth0", "fe80::1%eth0:default"},
      {{},
       "::1:2900",
       "HOST \"::1:2900\" may be the IPv6 address ::1 with port 2900: write [::1]:2900 for "
       "that, or [::1:2900] for the address as it stands on the default port"},
      {{}, "2001:db8::1:587", "HOST \"2001:db8::1:587\" may be the IPv6 address 2001:db8::1"},
      {{}, "[::1:2900]", "::1:2900:default"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"me@x.test", "a@x.test", "b", c.host, "s"});
    std::string got;
    try {
      const SendRequest r = Make(args);
      // An unset port prints as "default"; the request keeps the port as given, apart from the
      // default.
      got = r.host + ":" + (r.port ? std::to_string(*r.port) : "default");
      // Without a TLS option the effective port falls back to 25 when none was given.
      EXPECT_EQ(r.Port(), r.port.value_or(25));
    } catch (const UsageError& e) {
      got = e.what();
    }
    // Compared by prefix, so refusals need only begin with the expected text and accepted lines
    // must match host and port exactly at their start.
    EXPECT_TRUE(got.starts_with(c.expected)) << c.host << " -> " << got;
  }
}

// Short names for the certificate checks so a case can be written as one string; "?" covers a
// value outside the enumerators and gives the function a return on every path.
std::string CheckName(PeerCheck check) {
  switch (check) {
    case PeerCheck::kSystemStore:
      return "system";
    case PeerCheck::kCaFile:
      return "ca-file";
    case PeerCheck::kFingerprint:
      return "fingerprint";
    case PeerCheck::kNone:
      return "none";
  }
  return "?";
}

// The TLS mode picks the default port, HOST:PORT and --port win in every mode,
// and a certificate check comes alone and only with a mode.
TEST(MakeRequest, TlsModeCheckAndDefaultPort) {
  // 64 hex digits, which --fingerprint accepts in these cases.
  const std::string hex(64, 'a');
  struct Case {
    std::vector<std::string> options;
    std::string host;
    // "port check warned", or a part of the refusal
    std::string expected;
  } cases[] = {
      {{}, "mx.test", "25 system 0"},
      {{"--starttls"}, "mx.test", "587 system 0"},
      {{"--tls"}, "mx.test", "465 system 0"},
      {{"--starttls"}, "mx.test:2525", "2525 system 0"},
      {{"--tls", "--port", "2465"}, "mx.test", "2465 system 0"},
      {{"--tls"}, "[::1]:1465", "1465 system 0"},
      {{"--tls", "--ca-file", "ca.pem"}, "mx.test", "465 ca-file 0"},
      {{"--starttls", "--fingerprint", hex}, "mx.test", "587 fingerprint 0"},
      {{"--tls", "--insecure"}, "mx.test", "465 none 1"},
      {{"--starttls", "--tls"}, "mx.test", "--starttls and --tls: choose one"},
      {{"--ca-file", "ca.pem"}, "mx.test", "--ca-file checks the server's certificate"},
      {{"--insecure"}, "mx.test", "--insecure checks the server's certificate"},
      {{"--tls", "--insecure", "--fingerprint", hex}, "mx.test", "--fingerprint and --insecure"},
      {{"--tls", "--ca-file", "c", "--fingerprint", hex}, "mx.test", "--ca-file and --fingerprint"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"me@x.test", "a@x.test", "b", c.host, "s"});
    std::string got;
    try {
      const SendRequest r = Make(args);
      got = std::to_string(r.Port()) + " " + CheckName(r.tls.Check()) + " " +
            std::to_string(r.warnings.size());
      // The TLS settings check the certificate against the same host the request connects to.
      EXPECT_EQ(r.tls.Host(), r.host);
      // The CA file path is read only when that check was chosen; the other modes have no file to
      // compare.
      if (r.tls.Check() == PeerCheck::kCaFile) {
        EXPECT_EQ(r.tls.CaFile(), "ca.pem");
      }
    } catch (const UsageError& e) {
      got = e.what();
    }
    EXPECT_TRUE(got.starts_with(c.expected)) << ::testing::PrintToString(args) << " -> " << got;
  }
}

TEST(MakeRequest, TimeLimitsFromOptionElseVariable) {
  using std::chrono::minutes;
  using std::chrono::seconds;
  struct Case {
    std::vector<std::string> options;
    std::optional<std::string> variable;
    TimeLimit reply, connect;
    bool warned;
  } cases[] = {
      {{}, std::nullopt, minutes(10), kNoTimeLimit, false},
      {{}, "", minutes(10), kNoTimeLimit, false},
      {{}, "7", seconds(7), seconds(7), false},
      {{"--timeout", "30"}, std::nullopt, seconds(30), seconds(30), false},
      // The option wins, and then the variable is not even read.
      {{"--timeout", "30"}, "7", seconds(30), seconds(30), false},
      {{"--timeout", "30"}, "junk", seconds(30), seconds(30), false},
      {{}, "0", minutes(10), kNoTimeLimit, true},
      {{}, "-3", minutes(10), kNoTimeLimit, true},
      {{}, "2s", minutes(10), kNoTimeLimit, true},
      {{}, "99999999999", minutes(10), kNoTimeLimit, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable.value_or("(unset)"));
    std::vector<std::string> args = c.options;
    args.insert(args.end(), kFive.begin(), kFive.end());
    // The aggregate sets the first member of the environment, the QUILLO_TIMEOUT value, and leaves
    // the rest at their defaults.
    const SendRequest r = Make(args, ProgramEnvironment{c.variable, {}});
    EXPECT_EQ(r.replyLimit, c.reply);
    EXPECT_EQ(r.connectLimit, c.connect);
    // ASSERT stops the case before warnings[0] is read when no warning was made.
    ASSERT_EQ(r.warnings.size(), c.warned ? 1u : 0u);
    if (c.warned) {
      EXPECT_EQ(r.warnings[0], "warning: QUILLO_TIMEOUT=\"" + *c.variable +
                                   "\" is not a whole number of seconds from 1 to 2000000; "
                                   "ignored");
    }
  }
}

TEST(MakeRequest, CarriesTheRestOfTheCommandLine) {
  // One line with every option placed before the arguments; "-" as BODYFILE is kept as it is, and
  // USER PASSWORD as arguments give a credential of origin kArgument.
  const SendRequest r = Make({"-v", "--dry-run", "--no-progress", "--helo", "client.example",
                              "--attach", "a.pdf", "--header", "X-Tag: t", "me@x.test", "a@x.test",
                              "-", "mx.test", "Subject", "user", "pw"});
  EXPECT_TRUE(r.verbose);
  EXPECT_TRUE(r.dryRun);
  EXPECT_TRUE(r.noProgress);
  EXPECT_EQ(r.heloName, "client.example");
  EXPECT_EQ(r.attachments, std::vector<std::string>{"a.pdf"});
  ASSERT_EQ(r.headers.size(), 1u);
  EXPECT_EQ(r.headers[0].name + "=" + r.headers[0].value, "X-Tag=t");
  EXPECT_EQ(r.bodyFile, "-");
  EXPECT_EQ(r.subject, "Subject");
  EXPECT_EQ(r.credential.user, "user");
  EXPECT_EQ(r.credential.secret.View(), "pw");
  EXPECT_EQ(r.credential.origin, SecretOrigin::kArgument);
}

// The message by --from, --to, --subject, --body and --host: what it makes,
// and the mistakes of mixing it with arguments or leaving a part out.
TEST(MakeRequest, NamedOptionForm) {
  // Whether standard input is a terminal; it matters only when --body is left out, since a
  // terminal cannot give the body.
  enum Input { kPipe, kTerminal };
  struct Case {
    std::vector<std::string> args;
    Input input;
    // Addresses only, without display names, the To addresses joined by single spaces, and the
    // port as Port() gives it, so 25 when none was set.
    std::string expected;  // sender|to|body|host:port|subject, or "!" and the refusal
  } cases[] = {
      {{"--from", "Me <me@x.test>", "--to", "a@x.test, b@x.test", "--to", "c@x.test", "--subject",
        "Hi", "--body", "f.txt", "--host", "mx.test:2525"},
       kTerminal,
       "me@x.test|a@x.test b@x.test c@x.test|f.txt|mx.test:2525|Hi"},
      // No --body: standard input, unless it is a terminal; "-" is standard input too.
      {{"--from=me@x.test", "--to=a@x.test", "--subject=S", "--host=mx.test"},
       kPipe,
       "me@x.test|a@x.test|-|mx.test:25|S"},
      {{"--from", "me@x.test", "--to", "a@x.test", "--subject", "S", "--host", "mx.test"},
       kTerminal,
       "!no body: give --body FILE, or the body on standard input (not a terminal)"},
      {{"--from", "me@x.test", "--to", "a@x.test", "--subject", "S", "--host", "mx.test", "--body",
        "-"},
       kTerminal,
       "me@x.test|a@x.test|-|mx.test:25|S"},
      // The host takes a port as HOST does, and so --port.
      {{"--from", "me@x.test", "--to", "a@x.test", "--subject", "S", "--host", "[::1]:587"},
       kPipe,
       "me@x.test|a@x.test|-|::1:587|S"},
      {{"--port", "465", "--from", "me@x.test", "--to", "a@x.test", "--subject", "S", "--host",
        "mx.test"},
       kPipe,
       "me@x.test|a@x.test|-|mx.test:465|S"},
      {{"--port", "465", "--from", "me@x.test", "--to", "a@x.test", "--subject", "S", "--host",
        "mx.test:25"},
       kPipe,
       "!--port 465 and the port of HOST \"mx.test:25\": give the port once"},
      {{"--from", "me@x.test", "--to", "a@x.test", "--subject", "S", "--host", "mx.test:x"},
       kPipe,
       "!HOST \"mx.test:x\": \"x\" is not a port number (1 to 65535)"},
      // Recipients may come from --cc or --bcc alone.
      {{"--from", "me@x.test", "--bcc", "h@x.test", "--subject", "S", "--host", "mx.test"},
       kPipe,
       "me@x.test||-|mx.test:25|S"},
      // Mixed with arguments: both are named, whichever comes first.
      {{"--to", "a@x.test", "me@x.test", "a@x.test", "f.txt", "mx.test", "S"},
       kPipe,
       "!--to and the argument \"me@x.test\": give the message by options (--from, --to, "
       "--subject, --body, --host) or by arguments (FROM TO BODYFILE HOST SUBJECT), not both"},
      {{"--host", "mx.test", "f.txt"}, kPipe, "!--host and the argument \"f.txt\""},
      {{"--subject", "S", "--", "-v"}, kPipe, "!--subject and the argument \"-v\""},
      // A part left out.
      {{"--to", "a@x.test", "--subject", "S", "--host", "mx.test"},
       kPipe,
       "!no sender: give --from ADDRESS"},
      {{"--from", "me@x.test", "--to", "a@x.test", "--subject", "S"},
       kPipe,
       "!no server: give --host HOST[:PORT]"},
      {{"--from", "me@x.test", "--to", "a@x.test", "--host", "mx.test"},
       kPipe,
       "!no subject: give --subject TEXT"},
      {{"--from", "me@x.test", "--subject", "S", "--host", "mx.test"},
       kPipe,
       "!no recipient: --to, --cc and --bcc name no address"},
      {{"--from", "me@x.test", "--to", " ; ", "--subject", "S", "--host", "mx.test"},
       kPipe,
       "!no recipient: --to, --cc and --bcc name no address"},
      // Each part is checked as its argument is, under its option's name.
      {{"--from", "me", "--to", "a@x.test", "--subject", "S", "--host", "mx.test"},
       kPipe,
       "!--from: Address \"me\": no \"@\""},
      {{"--from", "me@x.test", "--to", "a@x.test b@x.test", "--subject", "S", "--host", "mx.test"},
       kPipe,
       "!--to: Address \"a@x.test b@x.test\": blank outside quotes"},
      {{"--from", "", "--to", "a@x.test"}, kPipe, "!option --from needs a value"},
      {{"--subject", "", "--to", "a@x.test"}, kPipe, "!option --subject needs a value"},
      {{"--body", "", "--to", "a@x.test"}, kPipe, "!option --body needs a value"},
      {{"--host", "", "--to", "a@x.test"}, kPipe, "!option --host needs a value"},
      {{"--from", "a@x.test", "--from", "b@x.test"},
       kPipe,
       "!option --from may be given only once"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ProgramEnvironment environment;
    // The terminal flag is the only field set; moving the environment into Make passes its
    // optional values on whole.
    environment.inputIsTerminal = c.input == kTerminal;
    std::string got;
    try {
      const SendRequest r = Make(c.args, std::move(environment));
      std::string to;
      for (const Mailbox& m : r.to) to += (to.empty() ? "" : " ") + m.address;
      got = r.sender.address + "|" + to + "|" + r.bodyFile + "|" + r.host + ":" +
            std::to_string(r.Port()) + "|" + r.subject;
    } catch (const UsageError& e) {
      got = std::string("!") + e.what();
    }
    // Refusals, marked by "!", are compared by prefix; accepted requests must match exactly.
    if (c.expected.starts_with("!")) {
      EXPECT_TRUE(got.starts_with(c.expected)) << got;
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
}

// What an account fills in, and what the command line and the environment
// keep for themselves.
TEST(MakeRequest, AccountUnderTheCommandLine) {
  Origin at;
  at.kind = OriginKind::kAccount;
  at.file = "c.toml";
  at.line = 7;
  AccountSettings account;
  account.host = {"acct.test", at};
  account.port = {2525, at};
  account.tls = {TlsChoice::kStartTls, at};
  account.from = {"Ann <ann@x.test>", at};
  account.user = {"ann", at};
  account.helo = {"acct.example", at};
  account.timeout = {std::chrono::seconds(60), at};
  // The account's secret is a password command, so a credential built from the account has origin
  // kCommand.
  account.secret = SecretSetting{SecretKind::kPasswordCommand, "pass show x", Secret(), at};
  // The named form without --from and --host, which the account fills in.
  const std::vector<std::string> named = {"--to", "b@x.test", "--subject", "S", "--body", "f"};
  // Puts the extra options in front of the named ones.
  const auto with = [&named](std::vector<std::string> more) {
    more.insert(more.end(), named.begin(), named.end());
    return more;
  };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> timeoutVariable;
    // sender host:port tls helo timeout user origin, or "!" and the refusal
    std::string expected;
  } cases[] = {
      {"all from the account", named, std::nullopt,
       "ann@x.test acct.test:2525 starttls acct.example 60s ann command"},
      {"the command line wins",
       with({"--from", "me@x.test", "--port", "26", "--tls", "--helo", "me.example", "--timeout",
             "5", "--user", "me"}),
       std::nullopt, "me@x.test acct.test:26 tls me.example 5s me command"},
      // A host of the command line keeps its own port, not the account's.
      {"a host of the command line", with({"--host", "mx.test"}), std::nullopt,
       "ann@x.test mx.test:587 starttls acct.example 60s ann command"},
      {"QUILLO_TIMEOUT over the account", named, "9",
       "ann@x.test acct.test:2525 starttls acct.example 9s ann command"},
      // The positional form: sender and server its own, USER PASSWORD whole.
      {"positional credentials",
       {"a@x.test", "b@x.test", "f", "mx.test", "s", "u", "pw"},
       std::nullopt,
       "a@x.test mx.test:587 starttls acct.example 60s u argument"},
      {"a secret of the command line", with({"--password-file", "/p"}), std::nullopt,
       "ann@x.test acct.test:2525 starttls acct.example 60s ann file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramEnvironment environment;
    environment.quilloTimeout = c.timeoutVariable;
    // The account is passed as a pointer; the other tests pass none.
    const SendRequest r = MakeRequest(ParseCommandLine(c.args), environment, &account);
    const char* tls = r.encryption == TlsMode::kStartTls   ? "starttls"
                      : r.encryption == TlsMode::kImplicit ? "tls"
                                                           : "none";
    const char* origin = r.credential.origin == SecretOrigin::kCommand    ? "command"
                         : r.credential.origin == SecretOrigin::kFile     ? "file"
                         : r.credential.origin == SecretOrigin::kArgument ? "argument"
                                                                          : "other";
    // replyLimit is dereferenced because every case here sets a limit, from the account, the
    // option or the variable; it prints in whole seconds.
    EXPECT_EQ(r.sender.address + " " + r.host + ":" + std::to_string(r.Port()) + " " + tls + " " +
                  r.heloName + " " +
                  std::to_string(
                      std::chrono::duration_cast<std::chrono::seconds>(*r.replyLimit).count()) +
                  "s " + r.credential.user + " " + origin,
              c.expected);
  }
  // A value the option would refuse is refused with its place.
  account.helo = {"two words", at};
  try {
    MakeRequest(ParseCommandLine(named), {}, &account);
    // Reached only when MakeRequest returns, which marks the case as failed.
    ADD_FAILURE() << "no refusal";
  } catch (const ConfigurationError& e) {
    // The account's refusal is a ConfigurationError prefixed with the file, the line and the key.
    EXPECT_EQ(std::string(e.what()),
              "c.toml:7: helo: --helo: \"two words\" is not a host name (it is empty or holds a "
              "blank or control character)");
  }
}

// Entries are cut at commas and semicolons outside quotes, angle brackets and comments, blanks
// around them trimmed and empty entries dropped; a group keeps its members and loses its name, and
// an empty group adds nothing.
TEST(SplitAddressList, CutsOutsideQuotesAndAngles) {
  struct Case {
    std::string text;
    std::vector<std::string> entries;
  } cases[] = {
      {"", {}},
      {" , ;; ", {}},
      {"a@x", {"a@x"}},
      {"a@x,b@x;c@x", {"a@x", "b@x", "c@x"}},
      {" a@x ,\tb@x ", {"a@x", "b@x"}},
      {"\"Smith, Ann\" <ann@x>, b@x", {"\"Smith, Ann\" <ann@x>", "b@x"}},
      {"\"a;b\"@x; c@x", {"\"a;b\"@x", "c@x"}},
      {"\"a\\\",b\"@x, c@x", {"\"a\\\",b\"@x", "c@x"}},
      {"<a,b@x>, c@x", {"<a,b@x>", "c@x"}},
      // An unclosed quote keeps the rest as one entry, which the address check refuses.
      {"\"open, a@x", {"\"open, a@x"}},
      {"a@x b@x", {"a@x b@x"}},
      // Groups: the name before the colon goes, the members are entries.
      {"Team: a@x, b@x;", {"a@x", "b@x"}},
      {"\"Team, A\": a@x; c@x", {"a@x", "c@x"}},
      {"Undisclosed recipients:;, c@x", {"c@x"}},
      {"Bob <b@x>, T: a@x", {"Bob <b@x>", "a@x"}},
      // A colon in an address or after a blank name starts no group.
      {"a@[IPv6:2001:db8::1], <@r:b@x>, a@x:y, :c@x",
       {"a@[IPv6:2001:db8::1]", "<@r:b@x>", "a@x:y", ":c@x"}},
      // Comments hold what they like.
      {"b@x (Smith, Bob; \\) x: y), c@x", {"b@x (Smith, Bob; \\) x: y)", "c@x"}},
  };
  for (const auto& c : cases) {
    // The result is copied into a vector of strings so it compares with the expected entries.
    const auto got = SplitAddressList(c.text);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.entries) << c.text;
  }
}

TEST(MimeTypes, TypeFromTheLastExtension) {
  // Each line is a type and its extensions split by blanks or tabs; # starts a comment at the
  // line's start or after the words, CRLF endings are read, a word with no slash is no type, and a
  // type with no extension adds nothing.
  const MimeTypes table = MimeTypes::FromText(
      "# comment line\n"
      "application/pdf\t\t\t\tpdf\n"
      "image/png png # trailing comment\n"
      "text/plain txt text\r\n"
      "application/gzip gz\n"
      "application/x-second pdf\n"
      "notatype ext\n"
      "application/no-extensions\n");
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {
      {"report.pdf", "application/pdf"},
      {"/tmp/dir.d/Photo.PNG", "image/png"},
      {"notes.text", "text/plain"},
      {"archive.tar.gz", "application/gzip"},
      {"noextension", "application/octet-stream"},
      {"dir.d/noextension", "application/octet-stream"},
      {".profile", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
      {"x.ext", "application/octet-stream"},
      {"x.comment", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(table.TypeOf(c.name), c.type) << c.name;
  // A table file that cannot be read gives an empty table, not an error, so every name is
  // application/octet-stream.
  EXPECT_EQ(MimeTypes::Load("/nonexistent/mime.types").TypeOf("a.pdf"), "application/octet-stream");
}

TEST(MimeTypes, ReadsTheSystemTable) {
  // The table the program loads by default from the system, so these checks depend on one being
  // present on the host.
  const MimeTypes table = MimeTypes::Load();
  EXPECT_EQ(table.TypeOf("a.pdf"), "application/pdf") << "is media-types installed?";
  EXPECT_EQ(table.TypeOf("a.png"), "image/png");
  EXPECT_EQ(table.TypeOf("a.txt"), "text/plain");
}

}  // namespace
}  // namespace quillo
