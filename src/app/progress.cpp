/*
 * Turns a connection's write notifications into one progress line redrawn in place on fd_. Attach
 * routes the wmWrite begin, work and end events to Begin, Update and End, which share running_,
 * start_, lastDraw_ and shownLength_. Begin draws at once, Update redraws no sooner than
 * kProgressInterval after the last draw, and End blanks the line. FormatProgress builds the text
 * from the sizes, the percent, the rate and the time left.
 */
#include "app/progress.h"

#include <algorithm>
#include <cstdio>

#include "app/terminal.h"

namespace quillo {
namespace {

// Divides by 1024 until the value is below 1024 or the unit is TiB: 1572864 bytes gives "1.5 MiB",
// 900 gives "900 B" with no decimals.
std::string SizeText(double bytes) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  std::size_t unit = 0;
  while (bytes >= 1024 && unit + 1 < std::size(kUnits)) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%.0f %s", bytes, kUnits[unit]);
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", bytes, kUnits[unit]);
  }
  return text;
}

// M:SS, or H:MM:SS from one hour on: 75 gives "1:15", 3725 gives "1:02:05".
std::string DurationText(uint64_t seconds) {
  char text[32];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu",
                  static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned long long>(seconds / 60 % 60),
                  static_cast<unsigned long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60));
  }
  return text;
}

}  // namespace

std::string FormatProgress(uint64_t sent, uint64_t total, std::chrono::nanoseconds elapsed) {
  // Clamped so the percent stays at most 100 and total - sent below cannot wrap; a total of 0
  // counts as 100%.
  sent = std::min(sent, total);
  const uint64_t percent = total == 0 ? 100 : sent * 100 / total;
  std::string text = SizeText(static_cast<double>(sent)) + " of " +
                     SizeText(static_cast<double>(total)) + " (" + std::to_string(percent) + "%)";
  const double seconds = std::chrono::duration<double>(elapsed).count();
  // A rate from the first few milliseconds says nothing.
  if (sent == 0 || seconds < 0.05) return text + ", -- /s, --:-- left";
  const double rate = static_cast<double>(sent) / seconds;
  // Rounded to the nearest second: 4 MiB left at 2 MiB/s gives 2.0 + 0.5, truncated to 2.
  const auto left = static_cast<uint64_t>(static_cast<double>(total - sent) / rate + 0.5);
  return text + ", " + SizeText(rate) + "/s, " + DurationText(left) + " left";
}

void ProgressDisplay::Attach(Component& connection) {
  connection.SetOnWorkBegin([this](Component&, WorkMode mode, int64_t) {
    if (mode == WorkMode::wmWrite) Begin(Clock::now());
  });
  connection.SetOnWork([this](Component&, WorkMode mode, int64_t count) {
    if (mode == WorkMode::wmWrite)
      Update(static_cast<uint64_t>(std::max<int64_t>(count, 0)), Clock::now());
  });
  connection.SetOnWorkEnd([this](Component&, WorkMode mode) {
    if (mode == WorkMode::wmWrite) End();
  });
}

void ProgressDisplay::Begin(Clock::time_point now) {
  running_ = true;
  start_ = now;
  Draw(0, now);
}

void ProgressDisplay::Update(uint64_t sent, Clock::time_point now) {
  // Counts before Begin or after End are dropped; in between, any count within kProgressInterval
  // of the last Draw is skipped, and the next one draws the newer total.
  if (!running_ || now - lastDraw_ < kProgressInterval) return;
  Draw(sent, now);
}

void ProgressDisplay::End() {
  running_ = false;
  if (shownLength_ == 0) return;
  // CR, blanks over the widest line drawn, CR again: the cursor ends at the start of an empty
  // line.
  WriteText(fd_, "\r" + std::string(shownLength_, ' ') + "\r");
  shownLength_ = 0;
}

void ProgressDisplay::Draw(uint64_t sent, Clock::time_point now) {
  std::string line = "quillo: " + FormatProgress(sent, total_, now - start_);
  const std::size_t length = line.size();
  // Blanks over what a longer line before left behind.
  if (length < shownLength_) line.append(shownLength_ - length, ' ');
  WriteText(fd_, "\r" + line);
  // The widest line so far, so End and later Draws blank all of it.
  shownLength_ = std::max(length, shownLength_);
  lastDraw_ = now;
}

}  // namespace quillo
