/*
 * Opens an attachment once and hands it out as a read-only stream over that one descriptor,
 * bounded by the size seen at open. OpenAttachmentFile first refuses a file name holding control
 * characters, then refuses anything that is not a regular file, so that only checked regular files
 * reach AttachmentFile. The stream tracks its own position against that fixed size. Reads stop
 * there, and a read that comes up short throws AttachmentChanged.
 */
#include "app/attachment_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "app/app_errors.h"
#include "message/message_parts.h"
#include "util/descriptor.h"
#include "util/errors.h"
#include "util/messages.h"

namespace quillo {
namespace {

using Role = InputFileError::Role;

class AttachmentFile : public Stream {
 public:
  AttachmentFile(Descriptor fd, int64_t size, std::string path)
      : fd_(std::move(fd)), size_(size), path_(std::move(path)) {}

  std::size_t Read(void* buffer, std::size_t count) override {
    // Clamps count to the bytes left before the size at open. For example, with size 100, position
    // 90 and count 64, wanted is 10; at position 100 it is 0, which marks the end.
    const auto wanted =
        static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(count), size_ - position_));
    if (wanted == 0) return 0;
    for (;;) {
      const ssize_t got = ::read(fd_.Get(), buffer, wanted);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw InputFileError(Role::kAttachment, path_, errno);
      // Zero bytes while some were still due means the file shrank after it was opened.
      if (got == 0) throw AttachmentChanged(path_);
      position_ += got;
      return static_cast<std::size_t>(got);
    }
  }
  std::size_t Write(const void*, std::size_t) override {
    throw StreamError(msg::kStreamWriteError);
  }
  int64_t Seek(int64_t offset, SeekOrigin origin) override {
    // kEnd counts from the size at open, not from the file's present end.
    const int64_t base = origin == SeekOrigin::kBegin     ? 0
                         : origin == SeekOrigin::kCurrent ? position_
                                                          : size_;
    const int64_t target = base + offset;
    // A negative target or a failed lseek returns -1 and leaves position_ unchanged.
    if (target < 0 || ::lseek(fd_.Get(), target, SEEK_SET) != target) return -1;
    position_ = target;
    return position_;
  }
  // The size at open, whatever the file holds now.
  int64_t Size() override { return size_; }

 private:
  Descriptor fd_;
  int64_t size_;
  int64_t position_ = 0;
  std::string path_;
};

}  // namespace

std::unique_ptr<Stream> OpenAttachmentFile(const std::string& path) {
  // The name goes into the part's headers; the directories do not.
  const std::string_view name = FileNameOfPath(path);
  // The cast keeps bytes from 0x80 up, such as UTF-8, out of the < 0x20 test. Only C0 controls and
  // DEL are refused.
  if (std::any_of(name.begin(), name.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    throw AttachmentNameRefused(path);
  }
  // O_NONBLOCK: a FIFO must not hold the program here; it is refused below.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.Valid()) throw InputFileError(Role::kAttachment, path, errno);
  struct stat status {};
  if (::fstat(fd.Get(), &status) != 0) throw InputFileError(Role::kAttachment, path, errno);
  if (S_ISDIR(status.st_mode)) throw InputFileError(Role::kAttachment, path, EISDIR);
  // A FIFO, device or socket is refused with errno 0.
  if (!S_ISREG(status.st_mode)) throw InputFileError(Role::kAttachment, path, 0);
  return std::make_unique<AttachmentFile>(std::move(fd), static_cast<int64_t>(status.st_size),
                                          path);
}

}  // namespace quillo
