// The progress line: its text, how often it is drawn and that it is cleared;
// driven by the work notifications of a connection as the data phase sends.
#include "app/progress.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "net/tcp_connection.h"

namespace quillo {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(FormatProgress, SizesRateAndTimeLeft) {
  struct Case {
    uint64_t sent, total;
    std::chrono::nanoseconds elapsed;
    const char* text;
  } cases[] = {
      {0, 5 << 20, seconds(0), "0 B of 5.0 MiB (0%), -- /s, --:-- left"},
      {1 << 20, 5 << 20, milliseconds(10), "1.0 MiB of 5.0 MiB (20%), -- /s, --:-- left"},
      {1 << 20, 5 << 20, seconds(1), "1.0 MiB of 5.0 MiB (20%), 1.0 MiB/s, 0:04 left"},
      {512 << 10, 3 << 20, seconds(2), "512.0 KiB of 3.0 MiB (16%), 256.0 KiB/s, 0:10 left"},
      {1000, 1ull << 40, seconds(1), "1000 B of 1.0 TiB (0%), 1000 B/s, 305419:53:47 left"},
      {5ull << 30, 10ull << 30, seconds(100), "5.0 GiB of 10.0 GiB (50%), 51.2 MiB/s, 1:40 left"},
      // More counted than expected (a date of another length): never over 100%.
      {6 << 20, 5 << 20, seconds(1), "5.0 MiB of 5.0 MiB (100%), 5.0 MiB/s, 0:00 left"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatProgress(c.sent, c.total, c.elapsed), c.text);
}

// A display writing into a temporary file, read back whole.
class DisplayOutput {
 public:
  DisplayOutput() : file_(std::tmpfile()) {}
  ~DisplayOutput() { std::fclose(file_); }
  int Fd() const { return fileno(file_); }
  std::string Text() const {
    std::string text;
    char buffer[4096];
    for (ssize_t n, at = 0; (n = pread(Fd(), buffer, sizeof buffer, at)) > 0; at += n) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  std::FILE* file_;
};

TEST(ProgressDisplay, AtMostTenDrawsASecondThenCleared) {
  DisplayOutput out;
  ProgressDisplay display(out.Fd(), 10 << 20);
  const auto start = ProgressDisplay::Clock::time_point() + seconds(1000);
  display.Begin(start);
  // 1000 notifications over one second: one draw per 100 ms at most.
  for (int i = 1; i <= 1000; ++i)
    display.Update(static_cast<uint64_t>(i) * 10485, start + milliseconds(i));
  display.End();
  const std::string text = out.Text();
  std::size_t draws = 0;
  for (std::size_t at = 0; (at = text.find("\rquillo: ", at)) != std::string::npos; ++at) ++draws;
  EXPECT_GE(draws, 10u);
  EXPECT_LE(draws, 11u) << text;
  EXPECT_NE(text.find("\rquillo: 0 B of 10.0 MiB (0%)"), std::string::npos) << "drawn at once";
  // The end blanks the longest line shown and returns to the start of the line.
  const std::size_t last = text.rfind('\r', text.size() - 2);
  const std::string tail = text.substr(last);
  EXPECT_EQ(tail, "\r" + std::string(tail.size() - 2, ' ') + "\r");
  EXPECT_GE(tail.size() - 2, std::string("quillo: 9.9 MiB of 10.0 MiB (99%)").size());
  // Nothing after the end.
  display.Update(10 << 20, start + seconds(5));
  EXPECT_EQ(out.Text(), text);
}

TEST(ProgressDisplay, FollowsTheWriteWorkOfAConnection) {
  DisplayOutput out;
  ProgressDisplay display(out.Fd(), 3000);
  TcpConnection connection;
  display.Attach(connection);
  {
    // Read work is not the data phase.
    WorkSpan reading(connection, WorkMode::wmRead, 0);
  }
  EXPECT_EQ(out.Text(), "");
  {
    WorkSpan writing(connection, WorkMode::wmWrite, 0);
    connection.AddWork(WorkMode::wmWrite, 1000);
  }
  const std::string text = out.Text();
  EXPECT_TRUE(text.starts_with("\rquillo: 0 B of 2.9 KiB (0%)")) << text;
  EXPECT_TRUE(text.ends_with("\r")) << "cleared at the end";
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace quillo
