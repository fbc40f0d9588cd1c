// The queue of the program: which failures a later run may get past, the
// route a queued message keeps (never a secret), and the queue run over a
// scripted sender: what it removes, keeps and gives up, expiry by an
// injected clock, the lock, and a run stopped at every step (fail-at-N)
// that loses no message.
#include "app/queue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app_errors.h"
#include "message/dot_stuffing_writer.h"
#include "util/byte_sink.h"
#include "util/descriptor.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "quillo-queue-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in the buffer itself, so pattern holds the created path
    // afterwards; a failure throws so no test goes on without its own directory.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  // The directory and every spool file and subdirectory in it go when the test ends, so each test
  // starts from an empty spool.
  ~TempDir() { fs::remove_all(path_); }
  std::string Path() const { return path_.string(); }

 private:
  fs::path path_;
};

// Stamps the session step onto a copy of the error and wraps it as an exception_ptr, the form
// DescribeFailure takes, so each case can hold its failure as data.
template <typename E>
std::exception_ptr At(E e, SessionStep step) {
  e.SetStep(step);
  return std::make_exception_ptr(e);
}

// What --queue keeps and what a queue run gives up on, for failures as the
// program describes them.
TEST(QueueDecisions, FollowTheClassOfTheFailure) {
  const std::chrono::milliseconds limit(1000);
  // Builds the context of a failure inside the session; an empty reply leaves lastReply unparsed,
  // as when no reply came, and endOfDataSent marks that the end of data already went out.
  const auto inSession = [](std::string_view reply, bool endOfDataSent = false) {
    FailureContext context;
    context.phase = Phase::kInSession;
    context.endOfDataSent = endOfDataSent;
    if (!reply.empty()) context.lastReply.Parse({std::string(reply)});
    return context;
  };
  // queued is what IsQueued says of the outcome and givesUp what GivesUp says; the 535 case
  // expects both false, so a failure can be neither kept nor dropped.
  struct Case {
    const char* what;
    std::exception_ptr failure;
    FailureContext context;
    bool queued;
    bool givesUp;
  } cases[] = {
      {"421 at MAIL", At(ReplyError(421, ""), SessionStep::kMail),
       inSession("421 4.7.0 Try again later"), true, false},
      {"452 at the end of data", At(ReplyError(452, ""), SessionStep::kEndOfData),
       inSession("452 4.3.1 Insufficient storage"), true, false},
      {"a sending quota", At(ReplyError(550, ""), SessionStep::kMail),
       inSession("550 5.4.5 Daily user sending quota exceeded"), true, false},
      {"550 5.1.1 at RCPT", At(ReplyError(550, ""), SessionStep::kRcpt),
       inSession("550 5.1.1 no such user"), false, true},
      {"554 at the end of data", At(ReplyError(554, ""), SessionStep::kEndOfData),
       inSession("554 5.6.0 bad content"), false, true},
      {"535: new credentials, not a bad message",
       At(AuthenticationError(535, "", ""), SessionStep::kAuth),
       inSession("535 5.7.8 bad credentials"), false, false},
      {"no reply to MAIL", At(ReadTimeout(limit), SessionStep::kMail), inSession(""), true, false},
      // The server may have the message: another copy could deliver it twice.
      {"no reply to the end of data", At(ReadTimeout(limit), SessionStep::kEndOfData),
       inSession("", true), false, false},
      {"a route that makes no command line",
       std::make_exception_ptr(UsageError("x")),
       {},
       false,
       true},
  };
  // Both predicates are checked on the same outcome, and its reason is printed with the case name
  // when either differs.
  for (const Case& c : cases) {
    const Outcome outcome = DescribeFailure(c.failure, c.context);
    EXPECT_EQ(IsQueued(outcome), c.queued) << c.what << ": " << outcome.reason;
    EXPECT_EQ(GivesUp(outcome), c.givesUp) << c.what << ": " << outcome.reason;
  }
}

// Options that shape only the message or the run (--queue, --verbose, --cc, --notify) leave no
// words in the route, while the connection options come back in a fixed order of their own,
// whatever order they were given in.
TEST(QueueRoute, KeepsTheWayToTheServerAndNoSecret) {
  const std::vector<std::string> five = {"a@x.test", "b@x.test", "body", "mx.test", "Hi"};
  // The five positional arguments go after the options, then any extra positional words, so
  // options never land after the arguments.
  const auto route = [&](std::vector<std::string> options, std::vector<std::string> extra = {}) {
    options.insert(options.end(), five.begin(), five.end());
    options.insert(options.end(), extra.begin(), extra.end());
    return QueueRoute(ParseCommandLine(options));
  };
  using Words = std::vector<std::string>;
  EXPECT_EQ(route({"--queue", "q", "--verbose", "--cc", "c@x.test", "--notify", "failure"}),
            Words{});
  // The output order differs from the input order, --auth plain comes back as PLAIN, --envid e is
  // not in the route, and the password travels only as --password-file.
  EXPECT_EQ(route({"--starttls", "--port", "2525", "--timeout", "30", "--helo", "me.test",
                   "--ca-file", "ca.pem", "--user", "u", "--password-file", "pw", "--auth", "plain",
                   "--allow-partial", "--require-dsn", "--envid", "e"}),
            (Words{"--port", "2525", "--timeout", "30", "--helo", "me.test", "--starttls",
                   "--ca-file", "ca.pem", "--auth", "PLAIN", "--user", "u", "--password-file", "pw",
                   "--allow-partial", "--require-dsn"}));
  // With USER and PASSWORD as the sixth and seventh arguments the password could only be kept as a
  // word, so building the route throws UsageError.
  EXPECT_THROW(route({}, {"user", "the-password"}), UsageError);
}

// A server behind the sender: each recipient's address says what it does.
// "ok": accepts; "refused": 550; "busy": 421 to the first attempt only.
class ScriptedSender : public QueueSender {
 public:
  // The message is written through a DotStuffingWriter into a string before the recipient is
  // looked at, so delivered holds the bytes as they would be sent, and the source is read on
  // refused attempts too.
  QueueAttempt Send(const SpoolEntry& entry, MessageSource& source) override {
    StringSink bytes;
    DotStuffingWriter out(bytes, 4096);
    source.Write(out);
    out.Finish();
    // Only the first recipient's local part decides what happens; each entry made by Enqueue has
    // exactly one recipient.
    const std::string to = entry.envelope->Recipients().front().address.LocalPart();
    ++attempts[to];
    if (to.starts_with("refused")) {
      return Failure(FailureClass::kRecipient, "550 5.1.1 no such user");
    }
    // A busy recipient fails only while its count is 1, so its second attempt, in a later run, is
    // delivered.
    if (to.starts_with("busy") && attempts[to] == 1) {
      return Failure(FailureClass::kTemporary, "421 4.7.0 busy");
    }
    delivered[to].push_back(bytes.Text());
    return {true, {}};
  }
  void Close() override {}

  // Keyed by local part; operator[] on a missing key adds a zero or an empty list, so a lookup in
  // a test never throws.
  std::map<std::string, int> attempts;
  std::map<std::string, std::vector<std::string>> delivered;

 private:
  // A failed attempt carries kFailedInSession, the class and the reply text, which the run stores
  // as the entry's lastReason.
  static QueueAttempt Failure(FailureClass failureClass, const char* text) {
    return {false, {kFailedInSession, failureClass, text}};
  }
};

struct TestClock {
  // The clock starts at a fixed instant, so ages in the tests come only from the amounts added to
  // now.
  SpoolClock::time_point now = SpoolClock::time_point(std::chrono::seconds(1'800'000'000));
  Spool::ClockFunction Function() {
    // The function captures this, so the TestClock must outlive every Spool given it, and a change
    // to now is seen by the spool at its next read.
    return [this] { return now; };
  }
};

std::string Enqueue(const Spool& spool, const std::string& to) {
  SpoolEntry entry;
  entry.host = "mx.test";
  entry.envelope.emplace(EnvelopeAddress::Parse("a@x.test"));
  entry.envelope->AddRecipient(EnvelopeAddress::Parse(to + "@x.test"));
  return spool.Add(entry,
                   [&to](ByteSink& out) { out.Write("Subject: " + to + "\r\n\r\nbody\r\n"); });
}

ProgramStreams Quiet() {
  // The descriptor is opened once for the whole process and never closed; every run's output and
  // error go there, with standard input as 0.
  static const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  return {0, devNull, devNull};
}

TEST(RunQueue, RemovesWhatWasTakenKeepsWhatMayGoLaterGivesUpTheRest) {
  TempDir dir;
  const Spool spool(dir.Path());
  const std::string ok = Enqueue(spool, "ok");
  const std::string refused = Enqueue(spool, "refused");
  const std::string busy = Enqueue(spool, "busy");
  ScriptedSender sender;

  // ok is delivered, refused is refused with 550 and busy gets 421, so the run ends with two of
  // three messages not sent.
  const Outcome first = RunQueue(spool, sender, {}, Quiet());
  EXPECT_EQ(first.code, kFailedInSession);
  // The run fails as its first message not sent did.
  EXPECT_EQ(first.failureClass, FailureClass::kRecipient);
  EXPECT_EQ(first.reason,
            "recipient failure: 2 of 3 queued messages not sent (see the warnings above); quillo "
            "--queue-list " +
                dir.Path() + " shows what is left");
  // Only busy stays queued, with its 421 reply kept as the reason for the next run.
  EXPECT_EQ(spool.Ids(), std::vector<std::string>{busy});
  EXPECT_EQ(spool.Read(busy).lastReason, "421 4.7.0 busy");
  EXPECT_TRUE(fs::exists(spool.FailedPathOf(refused)));
  // The failed directory is itself a spool, so a second Spool on it reads the given-up entry and
  // its reply.
  EXPECT_EQ(Spool(dir.Path() + "/failed").Read(refused).lastReason, "550 5.1.1 no such user");
  EXPECT_EQ(sender.delivered["ok"], std::vector<std::string>{"Subject: ok\r\n\r\nbody\r\n"});

  // The second run delivers busy on its second attempt; ok is not sent again and refused is not
  // tried again, its attempt count staying 1.
  const Outcome second = RunQueue(spool, sender, {}, Quiet());
  EXPECT_EQ(second.code, kSent) << second.reason;
  EXPECT_TRUE(spool.Ids().empty());
  EXPECT_EQ(sender.delivered["busy"].size(), 1u);
  EXPECT_EQ(sender.delivered["ok"].size(), 1u);
  EXPECT_EQ(sender.attempts["refused"], 1);
}

TEST(RunQueue, ExpiresByTheInjectedClockWithoutSending) {
  TempDir dir;
  TestClock clock;
  const Spool spool(dir.Path(), clock.Function());
  const std::string old = Enqueue(spool, "ok");
  spool.SetReason(old, "421 4.7.0 busy");
  // old is now 24 hours older than young; after the next step old is kDefaultMaxAge plus 23 hours
  // old and young is 1 hour short of it.
  clock.now += std::chrono::hours(24);
  const std::string young = Enqueue(spool, "ok-too");
  clock.now += kDefaultMaxAge - std::chrono::hours(1);
  ScriptedSender sender;
  const Outcome outcome = RunQueue(spool, sender, {}, Quiet());
  // Expiry alone makes the run fail, although the server refused nothing.
  EXPECT_EQ(outcome.code, kFailedInSession);
  // The expired entry goes to failed without an attempt, its last reply kept inside the expiry
  // reason, while young is still sent.
  EXPECT_EQ(sender.attempts["ok"], 0);
  EXPECT_EQ(sender.delivered["ok-too"].size(), 1u);
  EXPECT_TRUE(spool.Ids().empty());
  EXPECT_EQ(Spool(dir.Path() + "/failed").Read(old).lastReason,
            "permanent failure: expired after 5 days in the queue; the last attempt: 421 4.7.0 "
            "busy");
}

TEST(RunQueue, AnotherRunHoldsTheLock) {
  TempDir dir;
  const Spool spool(dir.Path());
  const std::string id = Enqueue(spool, "ok");
  // While other holds the spool's lock, the run attempts nothing, reports kSent and leaves the
  // message queued; other must stay alive until the checks are done.
  const SpoolLock other = spool.TryLock();
  ScriptedSender sender;
  EXPECT_EQ(RunQueue(spool, sender, {}, Quiet()).code, kSent);
  EXPECT_TRUE(sender.attempts.empty());
  EXPECT_EQ(spool.Ids(), std::vector<std::string>{id});
}

// The run dies at its Nth step, N from the first until a run that ends:
// whatever step it dies at, later runs deliver every message the server
// takes at least once, and the run that does not die exactly once.
TEST(RunQueue, ARunThatDiesAtAnyStepLosesNothing) {
  // A type of its own, so the catch below tells the simulated death from any error the run
  // reports.
  struct Killed {};
  const std::vector<std::string> recipients = {"ok", "refused", "busy", "ok-too"};
  // Each pass starts from a fresh directory and dies one step later than the one before; the loop
  // stops at the first pass whose run finishes before step killAt.
  for (int killAt = 1;; ++killAt) {
    TempDir dir;
    const Spool spool(dir.Path());
    for (const std::string& to : recipients) Enqueue(spool, to);
    ScriptedSender sender;
    int steps = 0;
    QueueRunSettings dying;
    // Every step the run reports is counted, and the killAt-th throws out of RunQueue.
    dying.onStep = [&](QueueStep) {
      if (++steps == killAt) throw Killed{};
    };
    bool killed = false;
    try {
      RunQueue(spool, sender, dying, Quiet());
    } catch (const Killed&) {
      killed = true;
    }
    // Up to three clean runs drain what the killed run left; busy needs two attempts, and the
    // killed run may have made one.
    for (int run = 0; run < 3 && !spool.Ids().empty(); ++run) {
      RunQueue(spool, sender, {}, Quiet());
    }
    SCOPED_TRACE("killed at step " + std::to_string(killAt));
    EXPECT_TRUE(spool.Ids().empty());
    // A killed run may have delivered a message and died before removing it, so only at least one
    // copy is required then; exactly one is required only on the pass that was not killed.
    for (const std::string to : {"ok", "busy", "ok-too"}) {
      const std::size_t copies = sender.delivered[to].size();
      EXPECT_GE(copies, 1u) << to;
      if (!killed) {
        EXPECT_EQ(copies, 1u) << to;
      }
    }
    EXPECT_TRUE(sender.delivered["refused"].empty());
    // Whichever step the run died at, refused ends up in the failed spool once, never twice and
    // never lost.
    EXPECT_EQ(Spool(dir.Path() + "/failed").Ids().size(), 1u);
    if (!killed) break;
  }
}

}  // namespace
}  // namespace quillo
