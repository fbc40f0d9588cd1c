/*
 * Turns a TimeLimit into a fixed point on the steady clock, so several waits can share one budget
 * and each ask what is left.
 */
#include "util/time_limit.h"

namespace quillo {

Deadline Deadline::After(TimeLimit limit) {
  Deadline deadline;
  if (limit) deadline.at_ = Clock::now() + *limit;
  return deadline;
}

TimeLimit Deadline::Remaining() const {
  if (!at_) return kNoTimeLimit;
  // Rounds up, so 0.3 ms left reads as 1 ms, and zero only appears once Expired would also say so.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*at_ - Clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

bool Deadline::Expired() const {
  return at_ && Clock::now() >= *at_;
}

}  // namespace quillo
