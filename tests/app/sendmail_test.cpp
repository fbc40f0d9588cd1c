// The sendmail personality's pieces: its command line as callers write it,
// local names through aliases and the domain, the envelope of a ready-made
// message, and the sysexits code of each kind of failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_errors.h"
#include "app/failure.h"
#include "app/local_names.h"
#include "app/raw_envelope.h"
#include "app/sendmail/sendmail_line.h"
#include "app/sendmail/sendmail_program.h"
#include "util/errors.h"
#include "util/stream.h"

namespace quillo {
namespace {

// The expected lines name only what differs from the defaults.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
TEST(SendmailLine, CallersLinesReadAsTheyMeanThem) {
  // The expected value uses designated initializers, so any field a case does not name keeps
  // SendmailLine's default.
  struct {
    const char* name;
    std::vector<std::string> arguments;
    SendmailLine expected;
  } cases[] = {
      {"cron",
       {"-FCronDaemon", "-i", "-B8BITMIME", "-oem", "root"},
       {.recipients = {"root"}, .name = "CronDaemon", .ignoreDots = true}},
      {"PHP", {"-t", "-i"}, {.readRecipients = true, .ignoreDots = true}},
      {"grouped flags and -oi",
       {"-ti", "-oi", "-odi", "-oep", "-L", "tag", "-q30m", "a@x"},
       {.recipients = {"a@x"}, .readRecipients = true, .ignoreDots = true}},
      {"values apart and glued",
       {"-f", "me@x", "-F", "Me Myself", "-Nsuccess,failure", "-R", "hdrs", "-Vid1", "-C",
        "/etc/q.toml", "--account", "work", "-v", "--", "-odd@x"},
       {.recipients = {"-odd@x"},
        .from = "me@x",
        .name = "Me Myself",
        .notify = DsnNotify{true, true, false},
        .ret = DsnReturn::kHeaders,
        .envid = "id1",
        .verbose = true,
        .config = "/etc/q.toml",
        .account = "work"}},
      {"-r and -a",
       {"-rbounce@x", "-a", "home", "-bm", "a@x", "b@x"},
       {.recipients = {"a@x", "b@x"}, .from = "bounce@x", .account = "home"}},
      {"no dots rule by default", {"a@x"}, {.recipients = {"a@x"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case's arguments start at the first option, with no program name. The cron case shows
    // -B8BITMIME and -oem being accepted while leaving every compared field at its default; only
    // -i sets ignoreDots.
    const SendmailLine line = ParseSendmailLine(c.arguments);
    // Fields are compared one at a time so that a failing case reports exactly which field
    // differs. Only these eleven fields are checked.
    EXPECT_EQ(line.recipients, c.expected.recipients);
    EXPECT_EQ(line.readRecipients, c.expected.readRecipients);
    EXPECT_EQ(line.from, c.expected.from);
    EXPECT_EQ(line.name, c.expected.name);
    EXPECT_EQ(line.ignoreDots, c.expected.ignoreDots);
    EXPECT_EQ(line.notify, c.expected.notify);
    EXPECT_EQ(line.ret, c.expected.ret);
    EXPECT_EQ(line.envid, c.expected.envid);
    EXPECT_EQ(line.verbose, c.expected.verbose);
    EXPECT_EQ(line.config, c.expected.config);
    EXPECT_EQ(line.account, c.expected.account);
  }
}
#pragma GCC diagnostic pop

// Each refused line must throw UsageError whose message contains the option. For a glued value
// such as -Nsometimes, only -N is named, not the whole argument. -R is refused with "body" but
// accepted with "hdrs", and --verbose is refused although -v is accepted.
TEST(SendmailLine, RefusalsNameTheOption) {
  struct {
    std::vector<std::string> arguments;
    const char* named;
  } cases[] = {
      {{"-bs"}, "-bs"},
      {{"-bi"}, "-bi"},
      {{"-x", "a@x"}, "-x"},
      {{"--verbose"}, "--verbose"},
      {{"-f"}, "-f"},
      {{"-Nsometimes"}, "-N"},
      {{"-R", "body"}, "-R"},
      {{"-V", "caf\xC3\xA9"}, "-V"},
      {{"--account"}, "--account"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    try {
      ParseSendmailLine(c.arguments);
      // This is reached only if parsing returned normally. An exception of any type other than
      // UsageError escapes the catch and fails the test on its own.
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
    }
  }
}

TEST(LocalNames, AliasesAndTheDomainSettleEveryName) {
  LocalNames names;
  // The second argument is the file name that parse errors cite. Blank and "#" lines are skipped,
  // but they still count toward line numbers.
  names.aliases = ParseAliases(
      "# system aliases\n"
      "postmaster: root\n"
      "Root: admin@example.org,\n"
      "  ops\n"
      "ops: ops@example.org, root\n"
      "loop: loop\n",
      "aliases");
  names.domain = "host.example";
  EXPECT_EQ(
      names.Resolve("postmaster"),
      (std::vector<std::string>{"admin@example.org", "ops@example.org", "root@host.example"}));
  EXPECT_EQ(names.Resolve("www-data"), std::vector<std::string>{"www-data@host.example"});
  // A name that is its own alias ends as a local name rather than looping.
  EXPECT_EQ(names.Resolve("loop"), std::vector<std::string>{"loop@host.example"});
  // Addresses that already contain "@" are returned unchanged, without alias lookup.
  EXPECT_EQ(names.Resolve("a@elsewhere"), std::vector<std::string>{"a@elsewhere"});

  // With no domain, any name left without "@" after expansion cannot be completed, so it throws
  // LocalNameError.
  names.domain.clear();
  EXPECT_THROW(names.Resolve("www-data"), LocalNameError);
  EXPECT_THROW(names.Resolve("loop"), LocalNameError);

  for (const char* bad : {"root admin@x\n", "root:\n", "root: |/usr/bin/procmail\n",
                          "root: /var/mail/root\n", "root: :include:/etc/list\n", "a b: c@x\n"}) {
    SCOPED_TRACE(bad);
    try {
      ParseAliases(std::string("x: y@x\n") + bad, "/etc/aliases");
      ADD_FAILURE() << "accepted";
    } catch (const AliasesFileError& e) {
      EXPECT_NE(std::string(e.what()).find("/etc/aliases, line 2"), std::string::npos) << e.what();
    }
  }
}

// Together the cases set the precedence for the reverse path: the request's sender, then Sender,
// then From, then defaultSender. They also show recipients: given ones first, then To, Cc and Bcc
// in order.
TEST(RawEnvelope, SenderAndRecipientsFromTheRequestOrTheHeaders) {
  const std::string headers =
      "From: Ann <ann@example.org>\n"
      "Sender: list@example.org\n"
      "To: bob@example.net (Bob), Root <root>, www-data (Web)\n"
      "Cc: \"Smith, C\" <carol@example.net>\n"
      "Bcc: dave@example.net, bob@example.net\n"
      "\n";
  struct {
    const char* name;
    std::string message;
    // An empty string stands for a request with no -f sender.
    std::string sender;  // request's
    std::vector<std::string> given;
    bool readRecipients;
    std::string defaultSender;
    bool rewriteFrom;
    std::string expectedSender;
    std::vector<std::string> expectedRecipients;
  } cases[] = {
      {"-t: To, Cc and Bcc, each once, local names completed",
       headers,
       "",
       {},
       true,
       "",
       false,
       "list@example.org",
       {"bob@example.net", "root@host.example", "www-data@host.example", "carol@example.net",
        "dave@example.net"}},
      {"-t and given recipients added",
       headers,
       "me@example.org",
       {"extra@example.com"},
       true,
       "",
       false,
       "me@example.org",
       {"extra@example.com", "bob@example.net", "root@host.example", "www-data@host.example",
        "carol@example.net", "dave@example.net"}},
      {"given recipients only, From as sender",
       "From: ann@example.org\nTo: x@y\n\n",
       "",
       {"bob@example.net"},
       false,
       "",
       false,
       "ann@example.org",
       {"bob@example.net"}},
      {"no sender header: the account's",
       "To: x@y\n\n",
       "",
       {"bob@example.net"},
       false,
       "acct@example.org",
       false,
       "acct@example.org",
       {"bob@example.net"}},
      {"a local sender gets the domain",
       "From: root (Cron Daemon)\n\n",
       "",
       {"bob@example.net"},
       false,
       "acct@example.org",
       false,
       "root@host.example",
       {"bob@example.net"}},
      {"a local sender rewritten",
       "From: root\n\n",
       "",
       {"bob@example.net"},
       false,
       "acct@example.org",
       true,
       "acct@example.org",
       {"bob@example.net"}},
      {"-f root rewritten",
       "From: x@y\n\n",
       "root",
       {"bob@example.net"},
       false,
       "acct@example.org",
       true,
       "acct@example.org",
       {"bob@example.net"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReadMemoryStream stream(c.message);
    const RawMessage message = ReadRawMessage(stream);
    SendRequest request;
    request.sender.address = c.sender;
    // Given recipients carry an empty display name.
    for (const std::string& to : c.given) request.to.push_back({"", to});
    // RawEnvelope reads its settings from the raw part, so that part must be present before the
    // fields below are set.
    request.raw.emplace();
    request.raw->readRecipients = c.readRecipients;
    request.raw->defaultSender = c.defaultSender;
    request.raw->rewriteFrom = c.rewriteFrom;
    request.raw->localNames.domain = "host.example";
    const Envelope envelope = RawEnvelope(message, request);
    // Only mailboxes are compared, so display names and recipient options do not affect the
    // result.
    EXPECT_EQ(envelope.ReversePath().Mailbox(), c.expectedSender);
    std::vector<std::string> recipients;
    for (const EnvelopeRecipient& r : envelope.Recipients()) {
      recipients.push_back(r.address.Mailbox());
    }
    EXPECT_EQ(recipients, c.expectedRecipients);
  }
}

// The expected codes follow sysexits.h: 65 is a data error for content that is missing or
// malformed, and 67 is no such user when a local name cannot be completed.
TEST(RawEnvelope, RefusalsSayWhatIsMissing) {
  struct {
    const char* name;
    std::string message;
    bool readRecipients;
    std::string domain;
    int sysexits;
  } cases[] = {
      {"no sender anywhere", "To: bob@example.net\n\n", true, "host.example", 65},
      {"no recipient", "From: a@example.org\n\n", true, "host.example", 65},
      {"a broken header address", "From: a@example.org\nTo: bob@@example.net\n\n", true,
       "host.example", 65},
      {"a local recipient and no domain", "From: a@example.org\nTo: root\n\n", true, "", 67},
      {"a local sender and no domain", "From: root\nTo: b@example.net\n\n", true, "", 67},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReadMemoryStream stream(c.message);
    const RawMessage message = ReadRawMessage(stream);
    SendRequest request;
    request.raw.emplace();
    request.raw->readRecipients = c.readRecipients;
    request.raw->localNames.domain = c.domain;
    // Every exception is caught and checked only through the code it maps to, so the test does not
    // depend on which exception type RawEnvelope throws.
    try {
      RawEnvelope(message, request);
      ADD_FAILURE() << "accepted";
    } catch (...) {
      EXPECT_EQ(SysexitsCode(DescribeFailure(std::current_exception(), FailureContext{})),
                c.sysexits);
    }
  }
}

// The classes of the failures this personality adds, as sysexits codes.
TEST(Sysexits, ReadyMadeFailuresGetTheirClassesCode) {
  // The failure is taken by value and wrapped in an exception_ptr, so each failure reaches
  // DescribeFailure the same way a thrown one would.
  const auto code = [](auto failure) {
    return SysexitsCode(DescribeFailure(std::make_exception_ptr(failure), FailureContext{}));
  };
  // The codes follow sysexits.h: 64 for usage errors, 65 for data errors (including an unoffered
  // 8BITMIME extension), 67 for no such user, and 78 for configuration problems such as a bad
  // aliases file or a missing account.
  EXPECT_EQ(code(UsageError("bad option")), 64);
  EXPECT_EQ(code(RawMessageError(RawFault::kNulByte, 3)), 65);
  EXPECT_EQ(code(RawEnvelopeError("no sender")), 65);
  EXPECT_EQ(code(ExtensionNotOffered(NeededExtension::k8BitMime)), 65);
  EXPECT_EQ(code(LocalNameError("root")), 67);
  EXPECT_EQ(code(AliasesFileError("line 2")), 78);
  EXPECT_EQ(code(SendmailAccountMissing("no host")), 78);
}

}  // namespace
}  // namespace quillo
