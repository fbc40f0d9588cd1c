/*
 * Decides after each failed send attempt whether to try again and how long to wait. DecideRetry
 * screens the failure class, checks the attempt count and the time budget, then draws a jittered
 * wait from RetryWait. The clock, the sleep and the random source come from a RetryEnvironment:
 * System supplies the real ones, and callers may pass others.
 */
#include "app/retry.h"

#include <algorithm>
#include <thread>

#include "app/app_texts.h"
#include "message/mime_boundaries.h"
#include "util/strings.h"

namespace quillo {
namespace {

// Gives a number from 0 to max out of system random bytes; when max is UINT64_MAX the modulo is
// skipped, since max + 1 would wrap to 0.
uint64_t SystemRandom(uint64_t max) {
  uint64_t bits = 0;
  SystemRandomBytes(reinterpret_cast<unsigned char*>(&bits), sizeof bits);
  return max == UINT64_MAX ? bits : bits % (max + 1);
}

// Rounds up to whole seconds: 1001 ms gives "2", and 0 ms gives "0".
std::string WholeSeconds(std::chrono::milliseconds wait) {
  return std::to_string((wait.count() + 999) / 1000);
}

}  // namespace

RetryEnvironment RetryEnvironment::System() {
  return {[] { return std::chrono::steady_clock::now(); },
          [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }, SystemRandom};
}

bool IsRetried(FailureClass failureClass, const RetryPolicy& policy) {
  return failureClass == FailureClass::kTemporary ||
         (failureClass == FailureClass::kQuota && policy.quota);
}

std::chrono::milliseconds RetryWait(unsigned retry, const RetryEnvironment& environment) {
  const std::chrono::milliseconds longest = kLongestRetryWait;
  std::chrono::milliseconds ceiling = kFirstRetryWait;
  // Doubling stops once the ceiling reaches longest, so a large retry cannot overflow. Retry 2
  // gives 20 s; retry 6 reaches 320 s, which the next line clamps to 300 s.
  for (unsigned i = 0; i < retry && ceiling < longest; ++i) ceiling *= 2;
  ceiling = std::min(ceiling, longest);
  return std::chrono::milliseconds(environment.random(static_cast<uint64_t>(ceiling.count())));
}

RetryDecision DecideRetry(FailureClass failureClass, unsigned attempt,
                          std::chrono::steady_clock::time_point began, const RetryPolicy& policy,
                          const RetryEnvironment& environment) {
  // With neither retries nor a budget, the note stays empty.
  if (!policy.Enabled()) return {};
  if (failureClass == FailureClass::kUnknownOutcome) {
    return {std::nullopt, std::string(app_text::kNotRetriedUnknownOutcome)};
  }
  if (failureClass == FailureClass::kQuota && !policy.quota) {
    return {std::nullopt, std::string(app_text::kNotRetriedQuota)};
  }
  if (!IsRetried(failureClass, policy)) return {};
  const RetryDecision givingUp{std::nullopt,
                               FormatText(app_text::kGaveUp, {std::to_string(attempt)})};
  // attempt counts from 1, so with retries 2 attempt 3 gives up, while attempt 2 waits and notes
  // "attempt 3 of 3".
  if (policy.retries && attempt > *policy.retries) return givingUp;
  std::chrono::milliseconds wait = RetryWait(attempt - 1, environment);
  if (policy.budget) {
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(environment.now() - began);
    const std::chrono::milliseconds budget = *policy.budget;
    if (spent >= budget) return givingUp;
    // The wait is cut to what the budget has left: 50 s spent of 60 s caps it at 10 s.
    wait = std::min(wait, budget - spent);
  }
  const std::string next = std::to_string(attempt + 1);
  if (policy.retries) {
    return {wait, FormatText(app_text::kWillRetry,
                             {WholeSeconds(wait), next, std::to_string(*policy.retries + 1)})};
  }
  return {wait, FormatText(app_text::kWillRetryWithin, {WholeSeconds(wait), next})};
}

}  // namespace quillo
