// Where a streaming producer pushes its output, piece by piece, so that a
// large result never has to be held whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillo {

// Takes pieces of output in order. Write may throw whatever the destination
// throws; the producer passes it on.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  ByteSink() = default;
  ByteSink(const ByteSink&) = delete;
  ByteSink& operator=(const ByteSink&) = delete;

  virtual void Write(std::string_view bytes) = 0;
};

// Appends every piece to a string, for small outputs and tests.
class StringSink : public ByteSink {
 public:
  void Write(std::string_view bytes) override { text_.append(bytes); }
  const std::string& Text() const { return text_; }
  std::string Take() { return std::move(text_); }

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

}  // namespace quillo
