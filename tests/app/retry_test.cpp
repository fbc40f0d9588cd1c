// The retry loop's decisions on an injected clock and random source: the
// waits, their cap, the time budget, and which classes are tried again.
#include "app/retry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace quillo {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// A clock that stands until a test moves it, and a random source that always
// draws the largest number (or, with lowest, 0): the bounds of full jitter.
struct FakeEnvironment {
  // Starts at the clock's epoch and moves only when the injected sleep adds a wait, so the time
  // spent in these tests is exactly the sum of the waits.
  Clock::time_point now{};
  bool lowest = false;
  // The callbacks point back at this object, so it must outlive them, and a change to now or
  // lowest after Make is seen by the next call.
  RetryEnvironment Make() {
    return {[this] { return now; }, [this](milliseconds wait) { now += wait; },
            [this](uint64_t max) { return lowest ? 0 : max; }};
  }
};

// With the draw at its maximum, RetryWait gives the top of its range: 5 s doubled per retry, so
// retry 6 would be 320 s but is held at the 300 s cap, which must still hold at 60 and 1000.
TEST(RetryWait, DoublesFromFiveSecondsUpToFiveMinutes) {
  FakeEnvironment fake;
  const RetryEnvironment environment = fake.Make();
  const struct {
    unsigned retry;
    milliseconds longest;
  } cases[] = {
      {0, seconds(5)},    {1, seconds(10)},     {2, seconds(20)},  {3, seconds(40)},
      {4, seconds(80)},   {5, seconds(160)},    {6, seconds(300)}, {7, seconds(300)},
      {60, seconds(300)}, {1000, seconds(300)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.retry);
    EXPECT_EQ(RetryWait(c.retry, environment), c.longest);
  }
  // The draw callback reads lowest through the captured this when it is called, so the environment
  // made above now draws 0.
  fake.lowest = true;
  EXPECT_EQ(RetryWait(3, environment), milliseconds(0)) << "full jitter starts at 0";
}

// Retry 2 has a top of 20 s. The draw is asked for 20000, so the range is in milliseconds, and its
// answer of half comes back unchanged as a 10000 ms wait.
TEST(RetryWait, DrawsOverTheWholeRange) {
  uint64_t asked = 0;
  const RetryEnvironment environment{[] { return Clock::time_point{}; }, [](milliseconds) {},
                                     [&asked](uint64_t max) {
                                       asked = max;
                                       return max / 2;
                                     }};
  EXPECT_EQ(RetryWait(2, environment), milliseconds(10000));
  EXPECT_EQ(asked, 20000u);
}

TEST(DecideRetry, WhichClassesAreTriedAgain) {
  FakeEnvironment fake;
  const RetryEnvironment environment = fake.Make();
  // The fields go as the later cases name them: retry count, time budget, and whether quota
  // failures are retried.
  const RetryPolicy retries{3, std::nullopt, false};
  const RetryPolicy withQuota{3, std::nullopt, true};
  const struct {
    FailureClass failureClass;
    const RetryPolicy& policy;
    bool retried;
    std::string note;
  } cases[] = {
      {FailureClass::kTemporary, retries, true, "will retry in 5 s, attempt 2 of 4"},
      {FailureClass::kQuota, retries, false,
       "not retried: a sending limit seldom clears within minutes; --retry-quota retries it too"},
      {FailureClass::kQuota, withQuota, true, "will retry in 5 s, attempt 2 of 4"},
      {FailureClass::kUnknownOutcome, withQuota, false,
       "not retried: a second copy of the message is worse than a delay"},
      {FailureClass::kPermanent, withQuota, false, ""},
      {FailureClass::kRecipient, withQuota, false, ""},
      {FailureClass::kCredentials, withQuota, false, ""},
      {FailureClass::kMessage, withQuota, false, ""},
      {FailureClass::kLocal, withQuota, false, ""},
      // Without --retry or --retry-for nothing is retried or noted.
      {FailureClass::kTemporary, RetryPolicy{}, false, ""},
      {FailureClass::kUnknownOutcome, RetryPolicy{}, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(FailureClassName(c.failureClass)));
    // Attempt 1 with began equal to now has spent no time. The first wait is 5 s, and with 3
    // retries the note counts 4 attempts in all.
    const RetryDecision decision = DecideRetry(c.failureClass, 1, fake.now, c.policy, environment);
    EXPECT_EQ(decision.wait.has_value(), c.retried);
    EXPECT_EQ(decision.note, c.note);
  }
}

// The loop as SendMail runs it: every attempt fails for the time being.
struct RetryRun {
  unsigned attempts = 0;
  milliseconds waited{0};
  std::string lastNote;
};

// Runs attempts from 1 until DecideRetry gives no wait. Each sleep moves the injected clock, so
// every decision measures the time since began against the budget.
RetryRun FailForEver(const RetryPolicy& policy, FakeEnvironment& fake) {
  const RetryEnvironment environment = fake.Make();
  const Clock::time_point began = fake.now;
  RetryRun run;
  for (unsigned attempt = 1;; ++attempt) {
    run.attempts = attempt;
    const RetryDecision decision =
        DecideRetry(FailureClass::kTemporary, attempt, began, policy, environment);
    run.lastNote = decision.note;
    if (!decision.wait) return run;
    run.waited += *decision.wait;
    environment.sleep(*decision.wait);
  }
}

// With --retry-for 1m the waits 5, 10 and 20 s leave 25 s, so the 40 s wait is cut to 25 and
// attempt 5 finds nothing left. With 10m the waits up to 160 s spend 315 s, and the capped 300 s
// is cut to 285. When both limits are set the first to end decides: 2 retries spend 15 s of an
// hour, and 30 s runs out after 5, 10 and a cut 15.
TEST(DecideRetry, GivesUpAfterTheRetriesOrTheBudget) {
  const struct {
    const char* name;
    RetryPolicy policy;
    unsigned attempts;
    milliseconds waited;
  } cases[] = {
      {"--retry 3", {3, std::nullopt, false}, 4, seconds(5 + 10 + 20)},
      {"--retry 8: waits capped",
       {8, std::nullopt, false},
       9,
       seconds(5 + 10 + 20 + 40 + 80 + 160 + 300 + 300)},
      // The last wait is cut to what is left of the budget, then no new
      // attempt begins.
      {"--retry-for 1m", {std::nullopt, seconds(60), false}, 5, seconds(60)},
      {"--retry-for 10m", {std::nullopt, seconds(600), false}, 8, seconds(600)},
      {"--retry 2 --retry-for 1h", {2, seconds(3600), false}, 3, seconds(15)},
      {"--retry 100 --retry-for 30s", {100, seconds(30), false}, 4, seconds(30)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnvironment fake;
    const RetryRun run = FailForEver(c.policy, fake);
    EXPECT_EQ(run.attempts, c.attempts);
    EXPECT_EQ(run.waited, c.waited);
    EXPECT_EQ(run.lastNote, "gave up after " + std::to_string(c.attempts) + " attempts");
  }
}

// After attempt 2 the wait is the second one, 10 s. With no retry count, the note gives the next
// attempt's number without a total.
TEST(DecideRetry, ABudgetOnlyNamesNoLastAttempt) {
  FakeEnvironment fake;
  const RetryDecision decision = DecideRetry(FailureClass::kTemporary, 2, fake.now,
                                             {std::nullopt, seconds(600), false}, fake.Make());
  EXPECT_EQ(decision.note, "will retry in 10 s, attempt 3");
}

}  // namespace
}  // namespace quillo
