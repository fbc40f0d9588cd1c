#include "app/body_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "app/app_errors.h"
#include "util/errors.h"
#include "util/messages.h"
#include "util/stream.h"

namespace quillo {
namespace {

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

// The length of the whole lines at the front of data, whose bytes before
// from hold no line end: up to the last line end, unless that is a CR at the
// very end, whose LF may come with the next read.
std::size_t WholeLinesLength(std::string_view data, std::size_t from) {
  const std::string_view fresh = data.substr(from);
  std::size_t last = fresh.find_last_of("\r\n");
  if (last != std::string_view::npos && fresh[last] == '\r' && last + 1 == fresh.size()) {
    last = last == 0 ? std::string_view::npos : fresh.find_last_of("\r\n", last - 1);
  }
  return last == std::string_view::npos ? 0 : from + last + 1;
}

// An open body file handed out in blocks of whole lines. What is kept
// between blocks is one unfinished line, so memory stays at about one block.
class BodyFile : public LineSource {
 public:
  // role and path name the file in the reason of a failed read.
  BodyFile(std::unique_ptr<DescriptorStream> file, std::size_t blockSize, InputFileError::Role role,
           std::string_view path)
      : file_(std::move(file)),
        blockSize_(blockSize == 0 ? 1 : blockSize),
        role_(role),
        path_(path) {}

  // Reads the first block.
  void Start() { Fill(); }

  void Rewind() override {
    if (!handedOut_) return;
    if (file_->Seek(0, SeekOrigin::kBegin) != 0) throw InputFileError(role_, path_, errno);
    begin_ = end_ = blockEnd_ = 0;
    ended_ = handedOut_ = false;
    Fill();
  }

  std::string_view NextBlock() override {
    begin_ = blockEnd_;
    // Only what each read adds is searched, so a line of any length costs
    // one pass; a CR at the old end may still pair with an LF read now.
    std::size_t searched = 0;
    for (;;) {
      const std::string_view kept(buffer_.data() + begin_, end_ - begin_);
      std::size_t length = ended_ ? kept.size() : WholeLinesLength(kept, searched);
      if (length > 0) {
        if (ended_ && kept.back() != '\n' && kept.back() != '\r') {
          Reserve(1);
          buffer_[end_++] = '\n';
          ++length;
        }
        blockEnd_ = begin_ + length;
        handedOut_ = true;
        return std::string_view(buffer_.data() + begin_, length);
      }
      if (ended_) return {};
      searched = kept.empty() ? 0 : kept.size() - 1;
      Fill();
    }
  }

 private:
  // Makes room for count more bytes behind the kept ones.
  void Reserve(std::size_t count) {
    if (end_ + count <= buffer_.size()) return;
    // Only an unfinished line is kept; it moves to the front.
    if (begin_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      blockEnd_ = begin_ = 0;
    }
    if (end_ + count > buffer_.size()) buffer_.resize(end_ + count);
  }

  // Reads one block behind the kept bytes; the end of the file or a NUL byte
  // ends the text. A failed read throws InputFileError.
  void Fill() {
    Reserve(blockSize_);
    std::size_t got = 0;
    try {
      got = file_->Read(buffer_.data() + end_, blockSize_);
    } catch (const StreamError&) {
      throw InputFileError(role_, path_, file_->LastError());
    }
    if (got == 0) ended_ = true;
    if (const void* nul = std::memchr(buffer_.data() + end_, '\0', got)) {
      end_ = static_cast<std::size_t>(static_cast<const char*>(nul) - buffer_.data());
      ended_ = true;
      return;
    }
    end_ += got;
  }

  std::unique_ptr<DescriptorStream> file_;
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

std::unique_ptr<LineSource> OpenBodyFile(const std::string& path, std::size_t blockSize) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd.Valid()) throw InputFileError(InputFileError::Role::kBody, path, errno);
  auto file = std::make_unique<BodyFile>(std::make_unique<DescriptorStream>(std::move(fd)),
                                         blockSize, InputFileError::Role::kBody, path);
  file->Start();
  return file;
}

std::string TemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

Descriptor SpoolToUnlinkedFile(int source, const std::string& folder) {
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
    for (std::string_view rest(buffer.data(), static_cast<std::size_t>(got)); !rest.empty();) {
      const ssize_t put = ::write(spool.Get(), rest.data(), rest.size());
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) throw InputFileError(Role::kSpool, folder, put < 0 ? errno : ENOSPC);
      rest.remove_prefix(static_cast<std::size_t>(put));
    }
  }
  if (::lseek(spool.Get(), 0, SEEK_SET) != 0) throw InputFileError(Role::kSpool, folder, errno);
  return spool;
}

std::unique_ptr<LineSource> OpenBodyInput(const std::string& bodyFile, int standardInput,
                                          std::size_t blockSize) {
  if (bodyFile != "-") return OpenBodyFile(bodyFile, blockSize);
  Descriptor spool = SpoolToUnlinkedFile(standardInput, TemporaryFolder());
  auto file = std::make_unique<BodyFile>(std::make_unique<DescriptorStream>(std::move(spool)),
                                         blockSize, InputFileError::Role::kStandardInput, "");
  file->Start();
  return file;
}

}  // namespace quillo
