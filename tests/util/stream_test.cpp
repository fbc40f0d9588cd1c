/*
 * Exercises a growable in-memory stream, a read-only view over a caller's string, a file stream
 * and ReadWholeFile. Writes in the middle of the data overwrite it, and writes at the end extend
 * it. Reads and seeks stop at the end of the data, and failures throw typed errors.
 */
#include "util/stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "util/errors.h"

namespace quillo {
namespace {

TEST(MemoryStream, WritesGrowAndOverwrite) {
  MemoryStream s;
  s.WriteAll("hello");
  // Writing at position 1 overwrites "el" in place. Seeking to the end then appends, giving
  // "hELlo!".
  s.SetPosition(1);
  s.WriteAll("EL");
  s.Seek(0, SeekOrigin::kEnd);
  s.WriteAll("!");
  EXPECT_EQ(s.Data(), "hELlo!");
  EXPECT_EQ(s.Size(), 6);
  s.SetPosition(4);
  char buf[8] = {};
  // From position 4 of 6 bytes only 2 remain, so Read returns a short count rather than filling
  // the 8-byte buffer.
  EXPECT_EQ(s.Read(buf, sizeof buf), 2u);
  EXPECT_EQ(std::string(buf, 2), "o!");
}

TEST(ReadMemoryStream, ViewsWithoutCopyAndRefusesWrites) {
  std::string owner("abc\0def", 7);
  ReadMemoryStream s(owner);
  EXPECT_EQ(s.Size(), 7);
  char buf[7];
  s.ReadExactly(buf, 7);
  EXPECT_EQ(std::string(buf, 7), owner);
  EXPECT_THROW(s.ReadExactly(buf, 1), StreamError);
  EXPECT_THROW(s.WriteAll("x"), StreamError);
  // A seek past the end lands on the size, 7.
  EXPECT_EQ(s.Seek(100, SeekOrigin::kBegin), 7);
}

TEST(FileStream, RoundTripAndMissingFile) {
  char path[] = "/tmp/quillo-stream-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    FileStream out(path, FileStream::Mode::kCreate);
    // The CR LF and the NUL must reach the file unchanged for the byte comparison below.
    out.WriteAll(std::string_view("line\r\n\0x", 8));
  }
  EXPECT_EQ(ReadWholeFile(path), std::string("line\r\n\0x", 8));
  std::remove(path);
  try {
    ReadWholeFile(path);
    FAIL() << "expected FileOpenError";
  } catch (const FileOpenError& e) {
    // The error message must contain the path that failed to open.
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos);
  }
}

}  // namespace
}  // namespace quillo
