// RecordingSink: a byte sink that keeps everything written and every write
// on its own, for writer tests that need no connection at all.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/byte_sink.h"

namespace quillo::test {

class RecordingSink : public StringSink {
 public:
  void Write(std::string_view bytes) override {
    StringSink::Write(bytes);
    writes_.emplace_back(bytes);
  }
  // The bytes of every write, one entry each.
  const std::vector<std::string>& WriteLog() const { return writes_; }
  int Writes() const { return static_cast<int>(writes_.size()); }

 private:
  std::vector<std::string> writes_;
};

}  // namespace quillo::test
