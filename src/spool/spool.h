// The spool: messages that could not be sent yet, kept in one directory
// private to the user until a later run sends them.
//
// DIR/ID        an entry: its head (spool_entry.h), then the message bytes
//               exactly as they go after DATA, before dot-stuffing
// DIR/ID.reason why the last attempt failed, one line
// DIR/failed/   entries that will not be sent, each with its ID.reason
// DIR/.lock     held (flock) by the run that sends the queue
// DIR/.tmp-*    files being written; renamed into place once complete
//
// Every file is written whole to a temporary name, synced, renamed and the
// directory synced, so a crash leaves the old state or the new, never half.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "smtp/message_source.h"
#include "spool/spool_entry.h"
#include "util/byte_sink.h"
#include "util/descriptor.h"
#include "util/errors.h"

namespace quillo {

// A spool operation that failed: Path() names the file, Number() the errno
// (0 for a file that is not an entry).
class SpoolError : public Exception {
 public:
  SpoolError(std::string path, int number, std::string_view message)
      : Exception(message), path_(std::move(path)), number_(number) {}
  const std::string& Path() const { return path_; }
  int Number() const { return number_; }

 private:
  std::string path_;
  int number_;
};

// How long an entry may wait before it expires into failed/.
inline constexpr std::chrono::seconds kDefaultMaxAge = std::chrono::hours(24 * 5);

// One line of the listing.
struct SpoolListing {
  std::string id;
  SpoolEntry entry;
  std::string lastReason;  // "" before any attempt
};

// The lock of a queue run, released when it goes.
class SpoolLock {
 public:
  SpoolLock() = default;
  explicit SpoolLock(Descriptor fd) : fd_(std::move(fd)) {}
  bool Held() const { return fd_.Valid(); }

 private:
  Descriptor fd_;
};

class Spool {
 public:
  using ClockFunction = std::function<SpoolClock::time_point()>;

  // The spool in dir; nothing is touched until an operation needs it. now
  // gives the time ids and ages are made from.
  explicit Spool(std::string dir, ClockFunction now = SpoolClock::now);

  const std::string& Dir() const { return dir_; }
  SpoolClock::time_point Now() const { return now_(); }
  std::string PathOf(std::string_view id) const { return dir_ + "/" + std::string(id); }
  std::string FailedPathOf(std::string_view id) const;

  // Creates DIR and DIR/failed (mode 0700) when missing.
  void Create() const;
  // Stores a new entry whose bytes write gives, its created time set now;
  // returns its id. Ids sort as the entries were made.
  using BodyWriter = std::function<void(ByteSink& out)>;
  std::string Add(SpoolEntry entry, const BodyWriter& write) const;
  // The ids of the entries, oldest first; a missing DIR holds none.
  std::vector<std::string> Ids() const;
  // An entry's head and last reason. Throws SpoolError.
  SpoolListing Read(std::string_view id) const;
  // Every entry, oldest first; an entry that cannot be read is left out.
  std::vector<SpoolListing> List() const;
  // The message bytes of an entry, as the session sends them. Throws
  // SpoolError.
  std::unique_ptr<MessageSource> OpenMessage(std::string_view id) const;

  // Records why the last attempt failed; the entry stays.
  void SetReason(std::string_view id, std::string_view reason) const;
  // Removes a sent entry (its reason first, so no reason outlives it).
  void Remove(std::string_view id) const;
  // Moves an entry that will not be sent into failed/, with its reason.
  void MoveToFailed(std::string_view id, std::string_view reason) const;
  // Whether an entry made at created is older than maxAge now.
  bool Expired(SpoolClock::time_point created, std::chrono::seconds maxAge) const;

  // Takes the lock of a queue run without waiting; a lock not Held() when
  // another run has it. Throws SpoolError when the lock file cannot be opened.
  SpoolLock TryLock() const;

 private:
  void WriteAtomically(const std::string& dir, const std::string& name,
                       const BodyWriter& write) const;

  std::string dir_;
  ClockFunction now_;
};

// A duration as the listing shows ages: "45s", "12m", "3h05m", "2d04h".
std::string AgeText(std::chrono::seconds age);

}  // namespace quillo
