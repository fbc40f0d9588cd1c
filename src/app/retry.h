// Bounded retries of a send: which failures are tried again, how long to
// wait before each try, and when to give up.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/failure_class.h"

namespace quillo {

// What --retry, --retry-for and --retry-quota ask for.
struct RetryPolicy {
  // Further attempts after the first; none when only a time budget is given.
  std::optional<unsigned> retries;
  // No new attempt begins later than this after the first began.
  std::optional<std::chrono::seconds> budget;
  // Also retry kQuota, which seldom clears within minutes.
  bool quota = false;

  bool Enabled() const { return retries.has_value() || budget.has_value(); }
};

// The first wait and the most any wait may be.
inline constexpr std::chrono::seconds kFirstRetryWait{5};
inline constexpr std::chrono::seconds kLongestRetryWait{300};

// The clock, the sleep and the random source of the retry loop, injected so
// that tests run it without waiting.
struct RetryEnvironment {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  // A number from 0 to max, each as likely.
  std::function<uint64_t(uint64_t max)> random;

  // The steady clock, a real sleep and the system's random source.
  static RetryEnvironment System();
};

// Whether a failure of this class is tried again under policy: kTemporary,
// and kQuota when asked; never kUnknownOutcome, where the server may have
// delivered the message.
bool IsRetried(FailureClass failureClass, const RetryPolicy& policy);

// The wait before retry number retry (0: the first): full jitter, a random
// time from 0 to 5 s * 2^retry, at most 5 minutes.
std::chrono::milliseconds RetryWait(unsigned retry, const RetryEnvironment& environment);

// What the loop does after a failed attempt.
struct RetryDecision {
  // The wait before the next attempt; nothing: give up.
  std::optional<std::chrono::milliseconds> wait;
  // For the reason line: "will retry in 30 s, attempt 2 of 5" or why the
  // loop gives up; empty when no retries were asked for.
  std::string note;
};

// Decides after attempt number attempt (1: the first) failed with
// failureClass, began counts from the first attempt's start.
RetryDecision DecideRetry(FailureClass failureClass, unsigned attempt,
                          std::chrono::steady_clock::time_point began, const RetryPolicy& policy,
                          const RetryEnvironment& environment);

}  // namespace quillo
