// Time limits of waits and the deadlines they turn into.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

namespace quillo {

// How long a wait may take; kNoTimeLimit waits as long as it takes.
using TimeLimit = std::optional<std::chrono::milliseconds>;
inline constexpr TimeLimit kNoTimeLimit = std::nullopt;

// The moment by which an operation must be done, or none at all.
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  // No deadline: every wait may take as long as it takes.
  Deadline() = default;
  // limit from now; none for kNoTimeLimit.
  static Deadline After(TimeLimit limit);

  // What is left, zero once passed; kNoTimeLimit without a deadline.
  TimeLimit Remaining() const;
  bool Expired() const;
  bool Unlimited() const { return !at_.has_value(); }

 private:
  std::optional<Clock::time_point> at_;
};

}  // namespace quillo
