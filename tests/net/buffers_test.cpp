/*
 * Checks two byte buffers that append at the back, take bytes from the front and report each
 * removal's byte count to an optional callback. ManagedBuffer only marks removed bytes as
 * consumed, and drops them from its block once 32768 have been consumed or no visible bytes
 * remain. Size, Position, Seek and Read all count from the first visible byte.
 */
#include "net/buffers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/errors.h"

namespace quillo {
namespace {

TEST(SimpleBuffer, ExtractTakesFromTheFrontAndReportsRemovals) {
  std::vector<std::size_t> removed;
  // Remove and successful Extract calls both report here, giving 3 then 2; the failed extract adds
  // nothing.
  SimpleBuffer buffer([&](SimpleBuffer&, std::size_t n) { removed.push_back(n); });
  buffer.Append(std::string("ab\0cd", 5));
  EXPECT_EQ(buffer.Extract(3), std::string("ab\0", 3));
  EXPECT_THROW(buffer.Extract(3), NotEnoughDataInBuffer);
  EXPECT_EQ(buffer.Visible(), "cd");
  buffer.Remove(2);
  EXPECT_EQ(buffer.Size(), 0);
  EXPECT_EQ(removed, (std::vector<std::size_t>{3, 2}));
}

TEST(ManagedBuffer, SkipsRemovedBytesUntilTheThresholdThenCompacts) {
  std::vector<std::size_t> removed;
  ManagedBuffer buffer([&](SimpleBuffer&, std::size_t n) { removed.push_back(n); });
  const std::size_t threshold = buffer.CompactThreshold();
  ASSERT_EQ(threshold, 32768u);
  buffer.Append(std::string(threshold + 10, 'a'));

  buffer.Remove(threshold - 1);
  EXPECT_EQ(buffer.ConsumedCount(), threshold - 1);  // nothing moved yet
  EXPECT_EQ(buffer.Size(), 11);
  EXPECT_EQ(buffer.Position(), 11);  // positions count from the first visible byte

  buffer.Append("xyz");  // lands after the last visible byte
  buffer.Remove(1);      // reaches the threshold with bytes still visible
  // The consumed bytes now total 32767 + 1 = 32768, so the block shrinks to the 13 bytes still
  // visible.
  EXPECT_EQ(buffer.ConsumedCount(), 0u);
  EXPECT_EQ(buffer.Data().size(), 13u);
  EXPECT_EQ(buffer.Extract(13), std::string(10, 'a') + "xyz");
  EXPECT_EQ(removed, (std::vector<std::size_t>{threshold - 1, 1, 13}));
}

TEST(ManagedBuffer, RemovingAllVisibleBytesEmptiesTheBlock) {
  ManagedBuffer buffer;
  buffer.Append("line one\r\nline two\r\n");
  buffer.Remove(10);
  EXPECT_EQ(buffer.ConsumedCount(), 10u);
  EXPECT_THROW(buffer.Extract(11), NotEnoughDataInBuffer);
  EXPECT_EQ(buffer.Visible(), "line two\r\n");  // unchanged by the failed extract
  // Removing the last 10 visible bytes empties the block even though only 20 bytes were ever
  // consumed.
  buffer.Remove(10);
  EXPECT_EQ(buffer.ConsumedCount(), 0u);
  EXPECT_TRUE(buffer.Data().empty());
}

TEST(ManagedBuffer, SeekFromTheStartSkipsConsumedBytes) {
  ManagedBuffer buffer;
  buffer.Append("0123456789");
  buffer.Remove(4);
  // Offset 1 counts from the first visible byte, '4', so the read gets '5'; the end is at the 6
  // visible bytes.
  EXPECT_EQ(buffer.Seek(1, SeekOrigin::kBegin), 1);
  char c = 0;
  ASSERT_EQ(buffer.Read(&c, 1), 1u);
  EXPECT_EQ(c, '5');
  EXPECT_EQ(buffer.Seek(0, SeekOrigin::kEnd), 6);
}

}  // namespace
}  // namespace quillo
