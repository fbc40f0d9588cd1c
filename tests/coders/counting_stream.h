// Test streams for the encoders: one that records every read request, and one
// that promises more bytes than it yields.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "util/stream.h"

namespace quillo::testing {

// A read-only view over bytes that records the size of each read request.
class CountingStream : public ReadMemoryStream {
 public:
  using ReadMemoryStream::ReadMemoryStream;
  std::size_t Read(void* buffer, std::size_t count) override {
    requests.push_back(count);
    return ReadMemoryStream::Read(buffer, count);
  }
  std::vector<std::size_t> requests;
};

// Reports a size larger than the bytes it delivers, like a truncated file.
class ShortStream : public ReadMemoryStream {
 public:
  ShortStream(std::string_view bytes, int64_t claimedSize)
      : ReadMemoryStream(bytes), claimedSize_(claimedSize) {}
  int64_t Size() override { return claimedSize_; }

 private:
  int64_t claimedSize_;
};

}  // namespace quillo::testing
