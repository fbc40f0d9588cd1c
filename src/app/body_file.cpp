#include "app/body_file.h"

#include <cstring>
#include <string_view>

#include "util/errors.h"
#include "util/messages.h"
#include "util/stream.h"

namespace quillo {
namespace {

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
  BodyFile(std::unique_ptr<FileStream> file, std::size_t blockSize)
      : file_(std::move(file)), blockSize_(blockSize == 0 ? 1 : blockSize) {}

  // Reads the first block.
  void Start() { Fill(); }

  void Rewind() override {
    if (!handedOut_) return;
    if (file_->Seek(0, SeekOrigin::kBegin) != 0) throw StreamError(msg::kStreamReadError);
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
  // ends the text.
  void Fill() {
    Reserve(blockSize_);
    const std::size_t got = file_->Read(buffer_.data() + end_, blockSize_);
    if (got == 0) ended_ = true;
    if (const void* nul = std::memchr(buffer_.data() + end_, '\0', got)) {
      end_ = static_cast<std::size_t>(static_cast<const char*>(nul) - buffer_.data());
      ended_ = true;
      return;
    }
    end_ += got;
  }

  std::unique_ptr<FileStream> file_;
  std::size_t blockSize_;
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
  auto file = std::make_unique<BodyFile>(
      std::make_unique<FileStream>(path, FileStream::Mode::kRead), blockSize);
  try {
    file->Start();
  } catch (const StreamError& e) {
    throw FileOpenError(e.what());
  }
  return file;
}

}  // namespace quillo
