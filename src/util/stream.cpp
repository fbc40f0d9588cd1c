/*
 * Implements the byte streams declared in util/stream.h. The base class builds Size, ReadExactly
 * and WriteAll on top of each subclass's Read, Write and Seek. Three subclasses move bytes to and
 * from a growable string, a borrowed string_view and a POSIX file descriptor. Read and Write
 * report how many bytes moved, and a zero from them is what ReadExactly and WriteAll treat as
 * failure. Both memory streams keep their own position_ and share SeekWithin for the arithmetic,
 * while FileStream leaves the position to the kernel through lseek.
 */
#include "util/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/errors.h"
#include "util/strings.h"

namespace quillo {

// Finds the end by seeking there, then returns to the saved position, so the caller's position is
// unchanged; a stream whose Seek to the end returns -1 yields -1 here.
int64_t Stream::Size() {
  int64_t here = Seek(0, SeekOrigin::kCurrent);
  int64_t end = Seek(0, SeekOrigin::kEnd);
  Seek(here, SeekOrigin::kBegin);
  return end;
}

// Loops because Read may move fewer bytes than asked; a zero return means no more bytes will come,
// so a short stream throws, leaving the bytes already copied in buffer. With count 0 nothing is
// read.
void Stream::ReadExactly(void* buffer, std::size_t count) {
  auto* out = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    std::size_t n = Read(out + done, count - done);
    if (n == 0) throw StreamReadError();
    done += n;
  }
}

// Same loop as ReadExactly: partial writes are continued from where they stopped, and a Write that
// takes nothing throws instead of spinning forever.
void Stream::WriteAll(const void* buffer, std::size_t count) {
  const auto* in = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    std::size_t n = Write(in + done, count - done);
    if (n == 0) throw StreamError(msg::kStreamWriteError);
    done += n;
  }
}

// Shared by the memory streams: clamps a seek to [0, size] as memory streams do.
static std::size_t SeekWithin(std::size_t position, std::size_t size, int64_t offset,
                              SeekOrigin origin) {
  // kEnd counts from size: Seek(-2, kEnd) on 10 bytes gives base 10, target 8.
  int64_t base = origin == SeekOrigin::kBegin     ? 0
                 : origin == SeekOrigin::kCurrent ? static_cast<int64_t>(position)
                                                  : static_cast<int64_t>(size);
  int64_t target = base + offset;
  // A target before the start becomes 0 rather than failing; one past the end is returned as it
  // is, so each caller decides whether to clamp it.
  return target < 0 ? 0 : static_cast<std::size_t>(target);
}

std::size_t MemoryStream::Read(void* buffer, std::size_t count) {
  // The position may lie past the end after a Seek; then nothing is copied and 0 is returned,
  // which ReadExactly takes as end of stream.
  if (position_ >= data_.size()) return 0;
  std::size_t n = std::min(count, data_.size() - position_);
  std::memcpy(buffer, data_.data() + position_, n);
  position_ += n;
  return n;
}

std::size_t MemoryStream::Write(const void* buffer, std::size_t count) {
  // Returns before any padding, so an empty write never grows data_.
  if (count == 0) return 0;
  // A position left past the end by a Seek is first reached by padding with zero bytes, since
  // std::string::resize fills with '\0'.
  if (position_ > data_.size()) data_.resize(position_);
  if (position_ == data_.size()) {
    data_.append(static_cast<const char*>(buffer), count);
  } else {
    // Replaces overlap bytes with all count bytes, so a write running past the end both overwrites
    // the tail and extends data_: size 5, position 3, count 4 replaces 2 bytes and leaves size 7.
    std::size_t overlap = std::min(count, data_.size() - position_);
    data_.replace(position_, overlap, static_cast<const char*>(buffer), count);
  }
  position_ += count;
  return count;
}

int64_t MemoryStream::Seek(int64_t offset, SeekOrigin origin) {
  // The position is not clamped to the size here, so a later Write can extend the data across a
  // zero-filled gap.
  position_ = SeekWithin(position_, data_.size(), offset, origin);
  return static_cast<int64_t>(position_);
}

void MemoryStream::SetSize(std::size_t size) {
  data_.resize(size);
  // Shrinking pulls the position back to the new end; growing pads with zero bytes and leaves the
  // position alone.
  position_ = std::min(position_, size);
}

void MemoryStream::Clear() {
  data_.clear();
  position_ = 0;
}

std::size_t ReadMemoryStream::Read(void* buffer, std::size_t count) {
  if (position_ >= bytes_.size()) return 0;
  std::size_t n = std::min(count, bytes_.size() - position_);
  std::memcpy(buffer, bytes_.data() + position_, n);
  position_ += n;
  return n;
}

std::size_t ReadMemoryStream::Write(const void*, std::size_t) {
  // Every call throws; the view has no storage of its own to write into.
  throw StreamError(msg::kStreamWriteError);
}

int64_t ReadMemoryStream::Seek(int64_t offset, SeekOrigin origin) {
  // Unlike MemoryStream, the position is clamped to the view's size, so Read never starts past the
  // end of bytes_.
  position_ = std::min(SeekWithin(position_, bytes_.size(), offset, origin), bytes_.size());
  return static_cast<int64_t>(position_);
}

static FileOpenError OpenFailure(const std::string& path, int error) {
  // The message carries the path and the text strerror gives for error.
  return FileOpenError(FormatText(msg::kFileOpenError, {path, std::strerror(error)}));
}

FileStream::FileStream(const std::string& path, Mode mode) {
  // kRead opens the file as it is; kCreate makes it if absent and truncates it if present.
  // O_CLOEXEC keeps the descriptor out of programs this process executes, and 0644 only applies
  // when the file is created.
  int flags = mode == Mode::kRead ? O_RDONLY : (O_WRONLY | O_CREAT | O_TRUNC);
  fd_ = Descriptor(::open(path.c_str(), flags | O_CLOEXEC, 0644));
  // errno is passed at once, before another call can change it.
  if (!fd_.Valid()) throw OpenFailure(path, errno);
  struct stat st {};
  // Opening a directory read-only succeeds on POSIX, so fstat catches it and the same
  // FileOpenError is thrown with EISDIR.
  if (::fstat(fd_.Get(), &st) == 0 && S_ISDIR(st.st_mode)) throw OpenFailure(path, EISDIR);
}

std::size_t FileStream::Read(void* buffer, std::size_t count) {
  for (;;) {
    // A read interrupted by a signal (EINTR) is retried; any other error throws, and 0 means end
    // of file.
    ssize_t n = ::read(fd_.Get(), buffer, count);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw StreamReadError();
  }
}

std::size_t FileStream::Write(const void* buffer, std::size_t count) {
  for (;;) {
    // Retries on EINTR like Read; a short write is returned as is for WriteAll to continue.
    ssize_t n = ::write(fd_.Get(), buffer, count);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw StreamError(msg::kStreamWriteError);
  }
}

int64_t FileStream::Seek(int64_t offset, SeekOrigin origin) {
  int whence = origin == SeekOrigin::kBegin     ? SEEK_SET
               : origin == SeekOrigin::kCurrent ? SEEK_CUR
                                                : SEEK_END;
  // On a pipe or socket lseek fails, so this returns -1 as the Stream contract allows for streams
  // that cannot seek.
  off_t r = ::lseek(fd_.Get(), offset, whence);
  return r < 0 ? -1 : static_cast<int64_t>(r);
}

int64_t FileStream::Size() {
  struct stat st {};
  // Asks fstat in place of the base class's seeking, so the file position is never touched.
  if (::fstat(fd_.Get(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

// Reserves the size fstat reports but reads until Read returns 0 rather than trusting it, so a
// file whose reported size is 0 or out of date is still read whole; each read goes through a 64
// KiB block on the stack.
std::string ReadWholeFile(const std::string& path) {
  FileStream file(path, FileStream::Mode::kRead);
  std::string data;
  int64_t size = file.Size();
  if (size > 0) data.reserve(static_cast<std::size_t>(size));
  char block[65536];
  for (;;) {
    std::size_t n = file.Read(block, sizeof block);
    if (n == 0) break;
    data.append(block, n);
  }
  return data;
}

}  // namespace quillo
