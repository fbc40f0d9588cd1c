// Where written bytes go: a connection, a string, standard output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillo {

// Takes bytes in order; each Write has handed all of them on when it returns.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Throws what the destination throws; bytes already taken stay taken.
  virtual void Write(std::string_view bytes) = 0;
};

// Appends everything to a string.
class StringSink : public ByteSink {
 public:
  void Write(std::string_view bytes) override { text_.append(bytes); }
  const std::string& Text() const { return text_; }
  std::string TakeText() { return std::move(text_); }

 private:
  std::string text_;
};

// Counts the bytes and keeps none, e.g. for the size of an encoded body.
class CountingSink : public ByteSink {
 public:
  void Write(std::string_view bytes) override { count_ += bytes.size(); }
  uint64_t Count() const { return count_; }

 private:
  uint64_t count_ = 0;
};

// Writes to a descriptor the caller keeps open, standard output for one.
class DescriptorSink : public ByteSink {
 public:
  explicit DescriptorSink(int fd) : fd_(fd) {}
  // Throws StreamError when the descriptor takes no more.
  void Write(std::string_view bytes) override;

 private:
  int fd_;
};

}  // namespace quillo
