/*
 * Keeps outgoing messages as files in one directory, each entry holding a head written by
 * WriteEntryHead followed by the message bytes. Entry names are a UTC time stamp, six digits of
 * microseconds and eight random hex digits, so sorting the names orders entries by creation time.
 * Every file is written under a temporary dot-name, synced, renamed into place, and then its
 * directory is synced, so a reader finds either no file or a whole one. An entry's last failure
 * reason sits beside it in a ".reason" file, and MoveToFailed moves the pair into the failed
 * subdirectory. Listing skips every dot-name, so the lock file, reasons and temporaries never
 * count as entries.
 */
#include "spool/spool.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>

#include "spool/stored_message_source.h"
#include "util/messages.h"
#include "util/strings.h"

namespace quillo {
namespace {

// Entries that were given up on live in this subdirectory, which IsEntryName keeps out of Ids.
constexpr std::string_view kFailedDir = "failed";
constexpr std::string_view kReasonSuffix = ".reason";
constexpr std::string_view kLockName = ".lock";
constexpr std::string_view kTempPrefix = ".tmp-";
// The head of an entry is read in one piece of at most this size.
constexpr std::size_t kMaxHead = 1 << 20;

// Carries the path and errno in the SpoolError, so a caller can tell one failure from another; the
// text adds strerror.
[[noreturn]] void Fail(std::string_view action, const std::string& path, int number) {
  throw SpoolError(path, number,
                   FormatText(msg::kSpoolFailed, {action, path, std::strerror(number)}));
}

// Syncing the directory makes a create, rename or unlink itself survive a crash, not only the file
// contents.
void SyncDirectory(const std::string& dir) {
  const Descriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid() || ::fsync(fd.Get()) != 0) Fail("sync", dir, errno);
}

void MakeDirectory(const std::string& dir) {
  // EEXIST counts as success, so Create can run before every Add, MoveToFailed and TryLock.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) Fail("create", dir, errno);
}

// Writes whole to an open descriptor.
class FileSink : public ByteSink {
 public:
  // path_ is kept by reference, so the sink must not outlive the string it was given; in
  // WriteAtomically, temp outlives it.
  FileSink(int fd, const std::string& path) : fd_(fd), path_(path) {}
  void Write(std::string_view bytes) override {
    // write may take fewer bytes than asked, so this loops until all are written and retries on
    // EINTR.
    while (!bytes.empty()) {
      const ssize_t done = ::write(fd_, bytes.data(), bytes.size());
      if (done < 0 && errno == EINTR) continue;
      if (done < 0) Fail("write", path_, errno);
      bytes.remove_prefix(static_cast<std::size_t>(done));
    }
  }

 private:
  int fd_;
  const std::string& path_;
};

// A missing file sets missing instead of throwing, so an absent reason reads as empty; any other
// open error throws, and O_NOFOLLOW refuses a symlink.
std::string ReadSmallFile(const std::string& path, std::size_t limit, bool& missing) {
  missing = false;
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.Valid()) {
    if (errno == ENOENT) {
      missing = true;
      return "";
    }
    Fail("open", path, errno);
  }
  std::string text;
  std::array<char, 8192> block;
  // The check runs before each block, so the text can exceed limit by up to 8191 bytes; a shorter
  // file ends on read's 0.
  while (text.size() < limit) {
    const ssize_t got = ::read(fd.Get(), block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Fail("read", path, errno);
    if (got == 0) break;
    text.append(block.data(), static_cast<std::size_t>(got));
  }
  return text;
}

std::string RandomSuffix() {
  std::random_device device;
  char text[9];
  // Eight hex digits of one 32-bit draw; they separate two entries made in the same microsecond.
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(device()));
  return text;
}

// Entries are the plain names of DIR: no dot (reasons, the lock and the
// temporary files all have one), no directory.
bool IsEntryName(std::string_view name) {
  // "." and ".." from readdir contain dots and are dropped here as well.
  return !name.empty() && name.find('.') == std::string_view::npos && name != kFailedDir;
}

}  // namespace

// Trailing slashes are trimmed, keeping a lone "/", so joined paths never get a doubled separator.
Spool::Spool(std::string dir, ClockFunction now) : dir_(std::move(dir)), now_(std::move(now)) {
  while (dir_.size() > 1 && dir_.ends_with('/')) dir_.pop_back();
}

std::string Spool::FailedPathOf(std::string_view id) const {
  return dir_ + "/" + std::string(kFailedDir) + "/" + std::string(id);
}

void Spool::Create() const {
  MakeDirectory(dir_);
  MakeDirectory(dir_ + "/" + std::string(kFailedDir));
}

void Spool::WriteAtomically(const std::string& dir, const std::string& name,
                            const BodyWriter& write) const {
  // The dot prefix keeps a half-written file out of Ids.
  const std::string temp = dir + "/" + std::string(kTempPrefix) + name;
  const std::string path = dir + "/" + name;
  {
    const Descriptor fd(
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.Valid()) Fail("create", temp, errno);
    try {
      FileSink sink(fd.Get(), temp);
      write(sink);
      // The fsync comes before the rename, so the final name never points at bytes not yet on
      // disk.
      if (::fsync(fd.Get()) != 0) Fail("sync", temp, errno);
    } catch (...) {
      ::unlink(temp.c_str());
      throw;
    }
  }
  // rename replaces an existing file in one step, which lets SetReason overwrite an older reason.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int number = errno;
    ::unlink(temp.c_str());
    Fail("rename", path, number);
  }
  SyncDirectory(dir);
}

std::string Spool::Add(SpoolEntry entry, const BodyWriter& write) const {
  Create();
  entry.created = now_();
  // micros is the part below one second: a time 5.123456 s past a whole second gives 123456,
  // printed with six digits.
  const std::time_t seconds = SpoolClock::to_time_t(entry.created);
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(entry.created.time_since_epoch()) %
      std::chrono::seconds(1);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  char id[64];
  std::snprintf(id, sizeof id, "%s-%06lld-%s", stamp, static_cast<long long>(micros.count()),
                RandomSuffix().c_str());
  const std::string head = WriteEntryHead(entry);
  WriteAtomically(dir_, id, [&](ByteSink& out) {
    out.Write(head);
    write(out);
  });
  return id;
}

std::vector<std::string> Spool::Ids() const {
  std::vector<std::string> ids;
  DIR* dir = ::opendir(dir_.c_str());
  if (dir == nullptr) {
    if (errno == ENOENT) return ids;
    Fail("read", dir_, errno);
  }
  while (const dirent* item = ::readdir(dir)) {
    if (IsEntryName(item->d_name)) ids.emplace_back(item->d_name);
  }
  ::closedir(dir);
  // The fixed-width UTC stamp at the front of each id makes this order oldest first.
  std::sort(ids.begin(), ids.end());
  return ids;
}

SpoolListing Spool::Read(std::string_view id) const {
  const std::string path = PathOf(id);
  bool missing = false;
  // Only about kMaxHead bytes are read, so the whole head must fit in them for ReadEntryHead.
  const std::string text = ReadSmallFile(path, kMaxHead, missing);
  if (missing) Fail("open", path, ENOENT);
  SpoolListing listing;
  listing.id = id;
  std::size_t offset = 0;
  try {
    listing.entry = ReadEntryHead(text, offset);
  } catch (const SpoolError& e) {
    // errno 0 marks a head that fails to parse rather than a failed system call.
    throw SpoolError(path, 0, path + ": " + e.what());
  }
  // A missing reason file gives an empty lastReason; the newline written by SetReason is stripped.
  std::string reason = ReadSmallFile(path + std::string(kReasonSuffix), kMaxHead, missing);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  listing.lastReason = std::move(reason);
  return listing;
}

std::vector<SpoolListing> Spool::List() const {
  std::vector<SpoolListing> listings;
  for (const std::string& id : Ids()) {
    try {
      listings.push_back(Read(id));
    } catch (const SpoolError&) {
      // Removed by a run meanwhile, or not ours: not a line of the listing.
    }
  }
  return listings;
}

std::unique_ptr<MessageSource> Spool::OpenMessage(std::string_view id) const {
  const std::string path = PathOf(id);
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.Valid()) Fail("open", path, errno);
  struct stat status {};
  if (::fstat(fd.Get(), &status) != 0) Fail("read", path, errno);
  // pread reads at explicit offsets and leaves the descriptor's file offset where it was.
  std::string head(std::min<std::size_t>(kMaxHead, static_cast<std::size_t>(status.st_size)), '\0');
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t n =
        ::pread(fd.Get(), head.data() + got, head.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    // A zero read before the buffer fills means the file shrank after fstat; it is reported as
    // EIO.
    if (n <= 0) Fail("read", path, n < 0 ? errno : EIO);
    got += static_cast<std::size_t>(n);
  }
  std::size_t offset = 0;
  SpoolEntry entry;
  try {
    entry = ReadEntryHead(head, offset);
  } catch (const SpoolError& e) {
    throw SpoolError(path, 0, path + ": " + e.what());
  }
  // offset is where ReadEntryHead stopped, so size counts only the message bytes after the head.
  const uint64_t size = static_cast<uint64_t>(status.st_size) - offset;
  return std::make_unique<StoredMessageSource>(std::move(fd), offset, size, entry.envelope->Body());
}

void Spool::SetReason(std::string_view id, std::string_view reason) const {
  WriteAtomically(dir_, std::string(id) + std::string(kReasonSuffix), [&](ByteSink& out) {
    out.Write(reason);
    out.Write("\n");
  });
}

void Spool::Remove(std::string_view id) const {
  // The reason goes first, so a crash between the two unlinks never leaves a reason without its
  // entry; ENOENT is ignored, so removing twice succeeds.
  const std::string reason = PathOf(id) + std::string(kReasonSuffix);
  if (::unlink(reason.c_str()) != 0 && errno != ENOENT) Fail("remove", reason, errno);
  const std::string path = PathOf(id);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) Fail("remove", path, errno);
  SyncDirectory(dir_);
}

void Spool::MoveToFailed(std::string_view id, std::string_view reason) const {
  Create();
  const std::string failed = dir_ + "/" + std::string(kFailedDir);
  // The reason first: an entry in failed/ always has one, and a crash before
  // the rename leaves the entry where the next run finds it.
  WriteAtomically(failed, std::string(id) + std::string(kReasonSuffix), [&](ByteSink& out) {
    out.Write(reason);
    out.Write("\n");
  });
  const std::string path = PathOf(id);
  const std::string target = FailedPathOf(id);
  // Both directories are synced afterwards: failed/ for the new name, dir_ for the name that went
  // away.
  if (::rename(path.c_str(), target.c_str()) != 0) Fail("move", path, errno);
  SyncDirectory(failed);
  // The entry may have had no reason in dir_, so a failed unlink is ignored.
  const std::string old = path + std::string(kReasonSuffix);
  ::unlink(old.c_str());
  SyncDirectory(dir_);
}

bool Spool::Expired(SpoolClock::time_point created, std::chrono::seconds maxAge) const {
  // True only when strictly older than maxAge, measured with the injected clock.
  return now_() - created > maxAge;
}

SpoolLock Spool::TryLock() const {
  Create();
  const std::string path = dir_ + "/" + std::string(kLockName);
  Descriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.Valid()) Fail("open", path, errno);
  // LOCK_NB makes a lock held elsewhere return an empty SpoolLock at once instead of waiting; the
  // lock lasts while SpoolLock keeps the descriptor.
  while (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return SpoolLock();
    Fail("lock", path, errno);
  }
  return SpoolLock(std::move(fd));
}

// Negative ages count as 0. For example, 59 gives "59s", 125 gives "2m", 3725 gives "1h02m" and
// 90061 gives "1d01h".
std::string AgeText(std::chrono::seconds age) {
  const long long s = std::max<long long>(0, age.count());
  char text[32];
  if (s < 60) {
    std::snprintf(text, sizeof text, "%llds", s);
  } else if (s < 3600) {
    std::snprintf(text, sizeof text, "%lldm", s / 60);
  } else if (s < 86400) {
    std::snprintf(text, sizeof text, "%lldh%02lldm", s / 3600, s / 60 % 60);
  } else {
    std::snprintf(text, sizeof text, "%lldd%02lldh", s / 86400, s / 3600 % 24);
  }
  return text;
}

}  // namespace quillo
