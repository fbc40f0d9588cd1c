// The spool store: the entry's head read back as written, atomic writes,
// ids in the order entries were made, the listing, expiry and failed/ with
// an injected clock, the lock, the modes of what it creates, and the stored
// bytes as the session sends them.
#include "spool/spool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "message/dot_stuffing_writer.h"
#include "spool/stored_message_source.h"
#include "util/byte_sink.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::seconds;

// Makes a fresh directory under the system temp path; mkdtemp rewrites the XXXXXX in the buffer
// itself, hence the mutable pattern.data(). The destructor removes the whole tree, so each test's
// files go even when an expectation fails.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "quillo-spool-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// A clock the test moves.
struct TestClock {
  // A fixed starting point, so ids and ages do not depend on when the test runs; tests move it by
  // adding durations.
  SpoolClock::time_point now = SpoolClock::time_point(seconds(1'800'000'000));
  // The function captures this, so the clock must outlive the Spool given it; a change to now is
  // seen at the spool's next call.
  Spool::ClockFunction Function() {
    return [this] { return now; };
  }
};

Envelope SampleEnvelope() {
  Envelope envelope(EnvelopeAddress::Parse("alice@example.test"));
  envelope.AddRecipient(EnvelopeAddress::Parse("bob@example.test"));
  // The quoted local part with a space checks that the head keeps quoting through a write and
  // read.
  envelope.AddRecipient(EnvelopeAddress::Parse("\"carol smith\"@example.test"));
  return envelope;
}

SpoolEntry SampleEntry() {
  SpoolEntry entry;
  entry.host = "mx.example.test:587";
  entry.envelope = SampleEnvelope();
  return entry;
}

// The text is captured by value, so the writer keeps its own copy after the caller's string is
// gone.
Spool::BodyWriter Bytes(std::string text) {
  return [text](ByteSink& out) { out.Write(text); };
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(dir)) names.push_back(item.path().filename());
  // Sorted so comparisons do not depend on the order the directory iterator yields.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SpoolEntryHead, ReadsBackWhatItWrote) {
  SpoolEntry entry = SampleEntry();
  // Microsecond precision, so a head that dropped the sub-second part would fail the comparison
  // below.
  entry.created = SpoolClock::time_point(microseconds(1'765'745'706'123'456));
  entry.account = "work";
  // A route word with a line break and a "%" must not end or change a field.
  entry.route = {"--starttls", "--password-command", "pass show\nmail %s", ""};
  // A reference into entry: the DSN settings made through it are part of what WriteEntryHead
  // writes.
  Envelope& envelope = *entry.envelope;
  envelope.SetNotify(DsnNotify{.success = false, .failure = true, .delay = true});
  envelope.SetOriginalRecipients();
  // Only the second recipient is reset, so the two recipients differ and each one's notify must be
  // stored separately.
  envelope.Recipients()[1].notify = DsnNotify{};
  envelope.SetReturn(DsnReturn::kHeaders);
  envelope.SetEnvelopeId("id+42=x");
  envelope.SetBody(MailBody::kEightBitMime);

  const std::string message = "Subject: x\r\n\r\nbody\r\n";
  const std::string text = WriteEntryHead(entry) + message;
  std::size_t offset = 0;
  // ReadEntryHead advances offset past the head, to the first byte of the message.
  const SpoolEntry back = ReadEntryHead(text, offset);
  EXPECT_EQ(text.substr(offset), message);
  EXPECT_EQ(back.created, entry.created);
  EXPECT_EQ(back.account, "work");
  EXPECT_EQ(back.host, entry.host);
  EXPECT_EQ(back.route, entry.route);
  ASSERT_TRUE(back.envelope);
  // The commands written from the envelope are the proof that every
  // parameter came back.
  EXPECT_EQ(back.envelope->MailCommand(), envelope.MailCommand());
  ASSERT_EQ(back.envelope->Recipients().size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(back.envelope->RcptCommand(back.envelope->Recipients()[i]),
              envelope.RcptCommand(envelope.Recipients()[i]));
  }
}

TEST(SpoolEntryHead, RefusesWhatIsNoEntry) {
  const std::string good = "quillo-queue 1\ncreated 5\nhost h\nfrom a@x.test\nto b@x.test\n\nbody";
  std::size_t offset = 0;
  EXPECT_NO_THROW(ReadEntryHead(good, offset));
  // Each bad text differs from the good one in one point: empty, another version, no blank line
  // ending the head, no created, a created that is not all digits, no recipient, to before from,
  // an unfinished address, notify before any to, an unknown notify or ret word, a route with a "%"
  // the reader refuses, and an unknown field.
  const char* const bad[] = {
      "",
      "quillo-queue 2\ncreated 5\nhost h\nfrom a@x.test\nto b@x.test\n\n",
      "quillo-queue 1\ncreated 5\nhost h\nfrom a@x.test\nto b@x.test\n",  // no end of head
      "quillo-queue 1\nhost h\nfrom a@x.test\nto b@x.test\n\n",           // no created
      "quillo-queue 1\ncreated 5x\nhost h\nfrom a@x.test\nto b@x.test\n\n",
      "quillo-queue 1\ncreated 5\nhost h\nfrom a@x.test\n\n",  // no recipient
      "quillo-queue 1\ncreated 5\nhost h\nto b@x.test\nfrom a@x.test\n\n",
      "quillo-queue 1\ncreated 5\nhost h\nfrom a@x.test\nto b@\n\n",
      "quillo-queue 1\ncreated 5\nhost h\nfrom a@x.test\nnotify failure\nto b@x.test\n\n",
      "quillo-queue 1\ncreated 5\nhost h\nfrom a@x.test\nto b@x.test\nnotify sometimes\n\n",
      "quillo-queue 1\ncreated 5\nhost h\nfrom a@x.test\nto b@x.test\nret most\n\n",
      "quillo-queue 1\ncreated 5\nhost h\nfrom a@x.test\nto b@x.test\nroute %4\n\n",
      "quillo-queue 1\ncreated 5\nhost h\nfrom a@x.test\nto b@x.test\npriority 1\n\n",
  };
  for (const char* text : bad) {
    EXPECT_THROW(ReadEntryHead(text, offset), SpoolError) << text;
  }
}

TEST(Spool, IdsSortAsTheEntriesWereMade) {
  TempDir dir;
  TestClock clock;
  Spool spool((dir.Path() / "q").string(), clock.Function());
  // Steps across a second, a day and a decimal width, where a number
  // compared as text would go wrong.
  const SpoolClock::duration steps[] = {
      microseconds(999'999), microseconds(1), hours(24), seconds(9), seconds(1), microseconds(10)};
  std::vector<std::string> made;
  for (const auto step : steps) {
    // Each Add runs at its own clock time, so the ids must order by these times.
    clock.now += step;
    made.push_back(spool.Add(SampleEntry(), Bytes("x\r\n")));
  }
  // Both Ids and List must give the ids in the order Add made them.
  EXPECT_EQ(spool.Ids(), made);
  std::vector<std::string> listed;
  for (const SpoolListing& listing : spool.List()) listed.push_back(listing.id);
  EXPECT_EQ(listed, made);
}

TEST(Spool, ListsSenderRecipientsAgeAndLastReason) {
  TempDir dir;
  TestClock clock;
  Spool spool(dir.Path().string(), clock.Function());
  // The clock does not move before Add, so the entry's created equals this.
  const SpoolClock::time_point queued = clock.now;
  const std::string id = spool.Add(SampleEntry(), Bytes("x\r\n"));
  spool.SetReason(id, "421 4.7.0 Try again later");
  // A second reason after the first: List reports only the last one set.
  spool.SetReason(id, "451 4.3.0 Local problem");
  const std::vector<SpoolListing> list = spool.List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, id);
  EXPECT_EQ(list[0].entry.created, queued);
  EXPECT_EQ(list[0].entry.envelope->ReversePath().Mailbox(), "alice@example.test");
  EXPECT_EQ(list[0].entry.envelope->Recipients()[1].address.Mailbox(),
            "\"carol smith\"@example.test");
  EXPECT_EQ(list[0].lastReason, "451 4.3.0 Local problem");
  // An entry in the middle of being written, or a stranger, is no line.
  std::FILE* f = std::fopen((dir.Path() / "stranger").c_str(), "w");
  std::fputs("not an entry\n", f);
  std::fclose(f);
  // The stray file in the spool directory is skipped rather than making List throw or adding a
  // line.
  EXPECT_EQ(spool.List().size(), 1u);
}

TEST(Spool, AWriteThatFailsLeavesNothing) {
  TempDir dir;
  Spool spool(dir.Path().string());
  // The writer throws after writing part of a message: Add passes the exception on unchanged.
  EXPECT_THROW(spool.Add(SampleEntry(),
                         [](ByteSink& out) {
                           out.Write("half a message");
                           throw StreamReadError();
                         }),
               StreamReadError);
  // Nothing of the partial write is left; only failed/ remains.
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"failed"});
  const std::string id = spool.Add(SampleEntry(), Bytes("x\r\n"));
  spool.SetReason(id, "421 busy");
  // A reason lives in its own file, the id with ".reason", beside the entry.
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{id, id + ".reason", "failed"}));
}

TEST(Spool, PrivateToTheUserWhateverTheUmask) {
  TempDir dir;
  // With the umask cleared, the modes checked below come from the Spool itself, not from the
  // process umask.
  const mode_t old = ::umask(0);
  Spool spool((dir.Path() / "q").string());
  const std::string id = spool.Add(SampleEntry(), Bytes("x\r\n"));
  spool.SetReason(id, "421 busy");
  // TryLock creates the .lock file whose mode is checked below.
  const SpoolLock lock = spool.TryLock();
  // MoveToFailed takes the entry and its reason file into failed/.
  spool.MoveToFailed(id, "550 5.1.1 no such user");
  ::umask(old);
  const auto mode = [](const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type.
    return status.st_mode & 07777;
  };
  EXPECT_EQ(mode(dir.Path() / "q"), 0700u);
  EXPECT_EQ(mode(dir.Path() / "q" / "failed"), 0700u);
  EXPECT_EQ(mode(dir.Path() / "q" / ".lock"), 0600u);
  EXPECT_EQ(mode(dir.Path() / "q" / "failed" / id), 0600u);
  EXPECT_EQ(mode(dir.Path() / "q" / "failed" / (id + ".reason")), 0600u);
}

TEST(Spool, ExpiresByTheInjectedClockIntoFailed) {
  TempDir dir;
  TestClock clock;
  Spool spool(dir.Path().string(), clock.Function());
  const std::string id = spool.Add(SampleEntry(), Bytes("x\r\n"));
  spool.SetReason(id, "421 busy");
  const SpoolClock::time_point created = spool.Read(id).entry.created;
  clock.now += kDefaultMaxAge;
  // At an age of exactly kDefaultMaxAge the entry is not yet expired; one second more and it is.
  EXPECT_FALSE(spool.Expired(created, kDefaultMaxAge));
  clock.now += seconds(1);
  EXPECT_TRUE(spool.Expired(created, kDefaultMaxAge));
  // kDefaultMaxAge plus one second reads "5d00h": the extra second does not show.
  EXPECT_EQ(AgeText(std::chrono::duration_cast<seconds>(clock.now - created)), "5d00h");

  spool.MoveToFailed(id, "expired; last: 421 busy");
  EXPECT_TRUE(spool.Ids().empty());
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"failed"}));
  EXPECT_EQ(Names(dir.Path() / "failed"), (std::vector<std::string>{id, id + ".reason"}));
  // failed/ can be opened as a Spool of its own, which reads the moved entry and its new reason.
  Spool failed((dir.Path() / "failed").string());
  EXPECT_EQ(failed.Read(id).lastReason, "expired; last: 421 busy");
}

TEST(Spool, RemoveTakesTheReasonToo) {
  TempDir dir;
  Spool spool(dir.Path().string());
  const std::string id = spool.Add(SampleEntry(), Bytes("x\r\n"));
  spool.SetReason(id, "421 busy");
  // Remove deletes the .reason file along with the entry, leaving only failed/.
  spool.Remove(id);
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"failed"});
}

TEST(Spool, OneRunHoldsTheLock) {
  TempDir dir;
  Spool spool(dir.Path().string());
  {
    const SpoolLock first = spool.TryLock();
    EXPECT_TRUE(first.Held());
    // A second TryLock, even from the same Spool, gets a lock that is not held while the first is.
    EXPECT_FALSE(spool.TryLock().Held());
  }
  // Once first leaves its scope the lock can be taken again.
  EXPECT_TRUE(spool.TryLock().Held());
}

TEST(Spool, StoredBytesGoAsTheyWereWrittenOnEveryAttempt) {
  TempDir dir;
  Spool spool(dir.Path().string());
  // Larger than one read, with a line that needs dot-stuffing.
  std::string message = "Subject: x\r\n\r\n.leading dot\r\n" + std::string(200'000, 'a') + "\r\n";
  SpoolEntry entry = SampleEntry();
  entry.envelope->SetBody(MailBody::kEightBitMime);
  const std::string id = spool.Add(entry, Bytes(message));
  const std::unique_ptr<MessageSource> source = spool.OpenMessage(id);
  // Prepare gives back the body type stored in the entry's envelope.
  EXPECT_EQ(source->Prepare(false), MailBody::kEightBitMime);
  // The estimate equals the stored message's size, before any dot-stuffing.
  EXPECT_EQ(source->SizeEstimate(), message.size());
  std::string stuffed = message;
  // The wire form has one more dot before the line that begins with a dot.
  stuffed.insert(stuffed.find(".leading"), ".");
  // Two attempts: the same source must write the whole message again from its start, as a retry
  // would.
  for (int attempt = 0; attempt < 2; ++attempt) {
    StringSink sink;
    {
      DotStuffingWriter out(sink, 4096);
      source->Write(out);
      out.Finish();
    }
    EXPECT_EQ(sink.Text(), stuffed) << "attempt " << attempt;
  }
}

}  // namespace
}  // namespace quillo
