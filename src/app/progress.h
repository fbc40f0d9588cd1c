// The progress line of a long send: bytes sent of the total, the rate and
// the time left, on one line of standard error that is cleared at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "net/component.h"

namespace quillo {

// Messages up to this size send too fast to need a progress line.
inline constexpr uint64_t kProgressThreshold = 1 << 20;
// The line is drawn at most once in this time.
inline constexpr std::chrono::milliseconds kProgressInterval{100};

// "1.2 MiB of 5.0 MiB (24%), 3.4 MiB/s, 0:02 left"; the rate and the time
// left show "--" until some time has passed and bytes have gone out.
std::string FormatProgress(uint64_t sent, uint64_t total, std::chrono::nanoseconds elapsed);

// Draws the line from the work notifications of a connection: the data phase
// is one wmWrite work span whose counts are the bytes sent so far.
class ProgressDisplay {
 public:
  using Clock = std::chrono::steady_clock;

  // total: the bytes of the data phase, end-of-data line included.
  ProgressDisplay(int fd, uint64_t total) : fd_(fd), total_(total) {}

  // Sets the connection's OnWorkBegin, OnWork and OnWorkEnd to this display,
  // which must outlive their calls.
  void Attach(Component& connection);

  void Begin(Clock::time_point now);
  void Update(uint64_t sent, Clock::time_point now);
  void End();

 private:
  void Draw(uint64_t sent, Clock::time_point now);

  int fd_;
  uint64_t total_;
  Clock::time_point start_{};
  Clock::time_point lastDraw_{};
  std::size_t shownLength_ = 0;  // columns the last line took, 0 when none shows
  bool running_ = false;
};

}  // namespace quillo
