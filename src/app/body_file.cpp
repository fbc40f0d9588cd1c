#include "app/body_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "app/app_errors.h"
#include "util/errors.h"
#include "util/messages.h"
#include "util/stream.h"

namespace quillo {
namespace {

constexpr std::string_view kRawStandardInput = "-";

// A file read through a descriptor this stream owns; the errno of a failed
// read stays for the caller's reason.
class DescriptorStream : public Stream {
 public:
  explicit DescriptorStream(Descriptor fd) : fd_(std::move(fd)) {}

  std::size_t Read(void* buffer, std::size_t count) override {
    for (;;) {
      const ssize_t got = ::read(fd_.Get(), buffer, count);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno == EINTR) continue;
      lastError_ = errno;
      throw StreamError(msg::kStreamReadError);
    }
  }
  std::size_t Write(const void*, std::size_t) override {
    throw StreamError(msg::kStreamWriteError);
  }
  int64_t Seek(int64_t offset, SeekOrigin origin) override {
    const int whence = origin == SeekOrigin::kBegin     ? SEEK_SET
                       : origin == SeekOrigin::kCurrent ? SEEK_CUR
                                                        : SEEK_END;
    return ::lseek(fd_.Get(), offset, whence);
  }
  int LastError() const { return lastError_; }

 private:
  Descriptor fd_;
  int lastError_ = 0;
};

// An open body file handed out in blocks: whole lines, or a piece of a line
// longer than the block size. At most about two blocks are kept, so memory
// stays the same whatever the length of the file or of its lines. Only the
// bytes of the size at open are read: a file that grows is cut there, and one
// that yields fewer throws BodyFileChanged.
class BodyFile : public LineSource {
 public:
  // role and path name the file in the reason of a failed read.
  BodyFile(Descriptor fd, uint64_t size, std::size_t blockSize, InputFileError::Role role,
           std::string_view path)
      : file_(std::move(fd)),
        size_(size),
        blockSize_(blockSize == 0 ? 1 : blockSize),
        role_(role),
        path_(path) {}

  // Reads the first block.
  void Start() { Fill(); }

  void Rewind() override {
    if (!handedOut_) return;
    if (file_.Seek(0, SeekOrigin::kBegin) != 0) throw InputFileError(role_, path_, errno);
    begin_ = end_ = blockEnd_ = 0;
    offset_ = 0;
    ended_ = handedOut_ = false;
    Fill();
  }

  std::string_view NextBlock() override {
    begin_ = blockEnd_;
    // The front bytes known to hold no line end: each byte is searched once,
    // so a line of any length costs one pass.
    std::size_t searched = 0;
    for (;;) {
      const std::string_view kept(buffer_.data() + begin_, end_ - begin_);
      const std::size_t first = searched + FindLineEnd(kept.substr(searched));
      if (first > blockSize_) return HandOut(blockSize_);
      // A CR with nothing read behind it may still pair with an LF.
      const bool endKnown =
          first < kept.size() && (kept[first] == '\n' || first + 1 < kept.size() || ended_);
      if (endKnown) return HandOut(WholeLinesLength(kept));
      if (ended_) {
        if (kept.empty()) return {};
        // The last line gets the line end it lacks.
        Reserve(1);
        buffer_[end_++] = '\n';
        return HandOut(end_ - begin_);
      }
      searched = first;
      Fill();
    }
  }

 private:
  std::string_view HandOut(std::size_t length) {
    blockEnd_ = begin_ + length;
    handedOut_ = true;
    return std::string_view(buffer_.data() + begin_, length);
  }

  // The whole lines at the front of kept that end within one block size (the
  // LF of a CR LF may lie one byte beyond), at least the first one.
  std::size_t WholeLinesLength(std::string_view kept) const {
    const std::string_view window = kept.substr(0, blockSize_ + 1);
    std::size_t last = window.find_last_of("\r\n");
    if (kept[last] == '\r' && last + 1 == kept.size() && !ended_) {
      // The first line's end lies before it, so there is an earlier one.
      last = window.find_last_of("\r\n", last - 1);
    }
    std::size_t length = last + 1;
    if (kept[last] == '\r' && length < kept.size() && kept[length] == '\n') ++length;
    return length;
  }

  // Makes room for count more bytes behind the kept ones.
  void Reserve(std::size_t count) {
    if (end_ + count <= buffer_.size()) return;
    // Only what was not handed out yet is kept; it moves to the front.
    if (begin_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      blockEnd_ = begin_ = 0;
    }
    if (end_ + count > buffer_.size()) buffer_.resize(end_ + count);
  }

  // Reads up to one block behind the kept bytes, never past the size at
  // open; that size or a NUL byte ends the text. A failed read throws
  // InputFileError, a read that ends early BodyFileChanged.
  void Fill() {
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<uint64_t>(blockSize_, size_ - offset_));
    if (wanted == 0) {
      ended_ = true;
      return;
    }
    Reserve(wanted);
    std::size_t got = 0;
    try {
      got = file_.Read(buffer_.data() + end_, wanted);
    } catch (const StreamError&) {
      throw InputFileError(role_, path_, file_.LastError());
    }
    if (got == 0) throw BodyFileChanged();
    offset_ += got;
    if (const void* nul = std::memchr(buffer_.data() + end_, '\0', got)) {
      end_ = static_cast<std::size_t>(static_cast<const char*>(nul) - buffer_.data());
      ended_ = true;
      return;
    }
    end_ += got;
  }

  DescriptorStream file_;
  uint64_t size_;        // the file's size at open: the bytes read
  uint64_t offset_ = 0;  // the bytes read since the start
  std::size_t blockSize_;
  InputFileError::Role role_;
  std::string path_;
  std::string buffer_;  // read bytes: [begin_, end_) not yet handed out
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::size_t blockEnd_ = 0;  // the end of the block last handed out
  bool ended_ = false;        // nothing more to read
  bool handedOut_ = false;    // a block went out since the start
};

// A BodyFile over fd with its first block read.
std::unique_ptr<LineSource> StartBodyFile(Descriptor fd, uint64_t size, std::size_t blockSize,
                                          InputFileError::Role role, std::string_view path) {
  auto file = std::make_unique<BodyFile>(std::move(fd), size, blockSize, role, path);
  file->Start();
  return file;
}

// A BodyFile over a spool file, which nothing but this program changes.
std::unique_ptr<LineSource> StartSpooled(Descriptor spool, std::size_t blockSize,
                                         InputFileError::Role role, std::string_view path) {
  struct stat status {};
  if (::fstat(spool.Get(), &status) != 0) throw InputFileError(role, path, errno);
  return StartBodyFile(std::move(spool), static_cast<uint64_t>(status.st_size), blockSize, role,
                       path);
}

// Waits until fd has something to read (data, or the end a writer leaves by
// closing), at most limit; throws BodyInputStalled past it.
void WaitForFirstData(int fd, TimeLimit limit, std::string_view path) {
  const Deadline deadline = Deadline::After(limit);
  for (;;) {
    const TimeLimit left = deadline.Remaining();
    pollfd wanted{fd, POLLIN, 0};
    const int ready = ::poll(
        &wanted, 1, left ? static_cast<int>(std::min<int64_t>(left->count(), INT32_MAX)) : -1);
    if (ready > 0) return;
    if (ready < 0 && errno != EINTR) throw InputFileError(InputFileError::Role::kBody, path, errno);
    if (ready == 0 && deadline.Expired()) throw BodyInputStalled(path, *limit);
  }
}

}  // namespace

BodyScanResult ScanRegularFile(int fd, uint64_t size, std::string_view path,
                               std::size_t blockSize) {
  BodyScan scan;
  // Left unfilled: a small file's scan need not clear a whole block.
  const auto capacity =
      static_cast<std::size_t>(std::min<uint64_t>(std::max<std::size_t>(blockSize, 1), size));
  const std::unique_ptr<char[]> block = std::make_unique_for_overwrite<char[]>(capacity);
  const std::string_view buffer(block.get(), capacity);
  for (uint64_t offset = 0; offset < size;) {
    const auto wanted = static_cast<std::size_t>(std::min<uint64_t>(buffer.size(), size - offset));
    const ssize_t got = ::pread(fd, block.get(), wanted, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw InputFileError(InputFileError::Role::kBody, path, errno);
    if (got == 0) throw BodyFileChanged();
    const auto length = static_cast<std::size_t>(got);
    const void* nul = std::memchr(buffer.data(), '\0', length);
    if (nul != nullptr) {
      scan.Feed(std::string_view(
          buffer.data(), static_cast<std::size_t>(static_cast<const char*>(nul) - buffer.data())));
      break;
    }
    scan.Feed(std::string_view(buffer.data(), length));
    offset += length;
  }
  return scan.Result();
}

namespace {

// A BodyFile over a regular file of the given size, scanned first when scan
// is given.
std::unique_ptr<LineSource> StartRegularFile(Descriptor fd, uint64_t size, std::size_t blockSize,
                                             std::string_view path,
                                             std::optional<BodyScanResult>* scan) {
  if (scan != nullptr) *scan = ScanRegularFile(fd.Get(), size, path);
  return StartBodyFile(std::move(fd), size, blockSize, InputFileError::Role::kBody, path);
}

}  // namespace

LineList SplitBodyText(std::string bytes) {
  if (const void* nul = std::memchr(bytes.data(), '\0', bytes.size())) {
    bytes.resize(static_cast<std::size_t>(static_cast<const char*>(nul) - bytes.data()));
  }
  LineList lines;
  lines.AdoptText(std::move(bytes));
  return lines;
}

LineList ReadBodyFile(const std::string& path) {
  try {
    return SplitBodyText(ReadWholeFile(path));
  } catch (const StreamError& e) {
    throw FileOpenError(e.what());
  }
}

std::unique_ptr<LineSource> OpenBodyFile(const std::string& path, std::size_t blockSize,
                                         TimeLimit firstDataLimit,
                                         std::optional<BodyScanResult>* scan) {
  using Role = InputFileError::Role;
  // O_NONBLOCK: opening a FIFO without a writer returns at once.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.Valid()) throw InputFileError(Role::kBody, path, errno);
  struct stat status {};
  if (::fstat(fd.Get(), &status) != 0) throw InputFileError(Role::kBody, path, errno);
  if (S_ISDIR(status.st_mode)) throw InputFileError(Role::kBody, path, EISDIR);
  const int flags = ::fcntl(fd.Get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    throw InputFileError(Role::kBody, path, errno);
  }
  // A regular file of size 0 may still have text (a kernel's pseudo-file),
  // so it is read to its end like a pipe.
  if (S_ISREG(status.st_mode) && status.st_size > 0) {
    return StartRegularFile(std::move(fd), static_cast<uint64_t>(status.st_size), blockSize, path,
                            scan);
  }
  if (!S_ISREG(status.st_mode)) WaitForFirstData(fd.Get(), firstDataLimit, path);
  Descriptor spool;
  BodyScan spooledScan;
  try {
    spool = SpoolToUnlinkedFile(fd.Get(), TemporaryFolder(), NulByte::kEndsText,
                                scan != nullptr ? &spooledScan : nullptr);
  } catch (const InputFileError& e) {
    if (e.FileRole() != Role::kStandardInput) throw;
    throw InputFileError(Role::kBody, path, e.Number());
  }
  if (scan != nullptr) *scan = spooledScan.Result();
  return StartSpooled(std::move(spool), blockSize, Role::kBody, path);
}

std::string TemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

Descriptor SpoolToUnlinkedFile(int source, const std::string& folder, NulByte nulByte,
                               BodyScan* scan) {
  using Role = InputFileError::Role;
  // A file that never has a name where O_TMPFILE works, else one whose name
  // goes at once.
  Descriptor spool(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600));
  if (!spool.Valid()) {
    std::string name = folder + "/quillo-body-XXXXXX";
    spool = Descriptor(::mkostemp(name.data(), O_CLOEXEC));
    if (!spool.Valid()) throw InputFileError(Role::kSpool, folder, errno);
    ::unlink(name.c_str());
  }
  std::string buffer(kBodyFileBlockSize, '\0');
  for (;;) {
    const ssize_t got = ::read(source, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw InputFileError(Role::kStandardInput, "", errno);
    if (got == 0) break;
    // A NUL byte ends the text, so nothing behind it is kept (nor waited for:
    // a device that never ends, like /dev/zero, ends here).
    const void* nul = nulByte == NulByte::kKept
                          ? nullptr
                          : std::memchr(buffer.data(), '\0', static_cast<std::size_t>(got));
    const std::size_t kept =
        nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - buffer.data())
                       : static_cast<std::size_t>(got);
    if (scan != nullptr) scan->Feed(std::string_view(buffer.data(), kept));
    for (std::string_view rest(buffer.data(), kept); !rest.empty();) {
      const ssize_t put = ::write(spool.Get(), rest.data(), rest.size());
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) throw InputFileError(Role::kSpool, folder, put < 0 ? errno : ENOSPC);
      rest.remove_prefix(static_cast<std::size_t>(put));
    }
    if (nul != nullptr) break;
  }
  if (::lseek(spool.Get(), 0, SEEK_SET) != 0) throw InputFileError(Role::kSpool, folder, errno);
  return spool;
}

std::unique_ptr<LineSource> OpenBodyInput(const std::string& bodyFile, int standardInput,
                                          std::size_t blockSize, TimeLimit firstDataLimit,
                                          std::optional<BodyScanResult>* spooledScan) {
  if (bodyFile != "-") return OpenBodyFile(bodyFile, blockSize, firstDataLimit, spooledScan);
  BodyScan scan;
  Descriptor spool =
      SpoolToUnlinkedFile(standardInput, TemporaryFolder(), NulByte::kEndsText, &scan);
  if (spooledScan != nullptr) *spooledScan = scan.Result();
  return StartSpooled(std::move(spool), blockSize, InputFileError::Role::kStandardInput, "");
}

std::unique_ptr<Stream> OpenRawInput(const std::string& path, int standardInput) {
  using Role = InputFileError::Role;
  if (path == kRawStandardInput) {
    return std::make_unique<DescriptorStream>(
        SpoolToUnlinkedFile(standardInput, TemporaryFolder(), NulByte::kKept));
  }
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd.Valid()) throw InputFileError(Role::kBody, path, errno);
  struct stat status {};
  if (::fstat(fd.Get(), &status) != 0) throw InputFileError(Role::kBody, path, errno);
  if (S_ISDIR(status.st_mode)) throw InputFileError(Role::kBody, path, EISDIR);
  if (S_ISREG(status.st_mode)) return std::make_unique<DescriptorStream>(std::move(fd));
  try {
    return std::make_unique<DescriptorStream>(
        SpoolToUnlinkedFile(fd.Get(), TemporaryFolder(), NulByte::kKept));
  } catch (const InputFileError& e) {
    if (e.FileRole() != Role::kStandardInput) throw;
    throw InputFileError(Role::kBody, path, e.Number());
  }
}

}  // namespace quillo
