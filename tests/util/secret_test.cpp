/*
 * Checks that WipeString and Secret leave no copy of their bytes behind after a wipe, a move, a
 * move assignment or destruction. Each test keeps a raw pointer to the old storage before the
 * operation. It then checks that those bytes are zero, or no longer hold the value.
 */
#include "util/secret.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace quillo {
namespace {

constexpr std::string_view kShort = "hunter2";  // kept inside the string object
const std::string kLong(100, 's');              // kept on the heap

bool AllZero(const char* bytes, std::size_t count) {
  return std::all_of(bytes, bytes + count, [](char c) { return c == '\0'; });
}

bool Holds(const unsigned char* bytes, std::size_t count, std::string_view needle) {
  const std::string_view haystack(reinterpret_cast<const char*>(bytes), count);
  return haystack.find(needle) != std::string_view::npos;
}

TEST(WipeString, ZeroesEveryOwnedByteAndKeepsTheBuffer) {
  // Both values are tried, so the wipe is checked for the buffer inside the string object and for
  // a heap buffer.
  for (const std::string& value : {std::string(kShort), kLong}) {
    std::string s = value;
    s.resize(3);  // what the shorter value leaves behind is wiped too
    const char* buffer = s.data();
    // The pointer and capacity are taken before the call, so the scan covers exactly the storage
    // the string owned. That storage must also still be the string's own afterwards.
    const std::size_t capacity = s.capacity();
    WipeString(s);
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.data(), buffer);
    EXPECT_TRUE(AllZero(buffer, capacity)) << value.size();
  }
}

TEST(Secret, TakingAStringWipesWhatTheMoveLeavesBehind) {
  std::string source(kShort);
  const char* inside = source.data();
  Secret secret(std::move(source));
  EXPECT_EQ(secret.View(), kShort);
  // Only kShort.size() bytes are checked. kShort fits the in-object buffer, so the moved-from
  // string still owns that storage.
  EXPECT_TRUE(AllZero(inside, kShort.size()));
}

TEST(Secret, MovedFromHolderIsEmptyAndWiped) {
  Secret from(kShort);
  const char* inside = from.View().data();
  Secret to(std::move(from));
  EXPECT_EQ(to.View(), kShort);
  EXPECT_TRUE(from.Empty());  // NOLINT(bugprone-use-after-move): the point of the test
  EXPECT_TRUE(AllZero(inside, kShort.size()));

  Secret assigned(kLong);
  // The pointer comes from to, whose bytes move into assigned. The bytes assigned held before are
  // not looked at here.
  const char* assignedInside = to.View().data();
  assigned = std::move(to);
  EXPECT_EQ(assigned.View(), kShort);
  EXPECT_TRUE(to.Empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(AllZero(assignedInside, kShort.size()));
}

TEST(Secret, DestructionWipesTheBytesItHeld) {
  // Building the Secret in raw storage with placement new lets the test read the object's own
  // bytes after the destructor has run.
  alignas(Secret) unsigned char storage[sizeof(Secret)];
  auto* secret = new (storage) Secret(kShort);
  ASSERT_TRUE(Holds(storage, sizeof storage, kShort));
  secret->~Secret();
  EXPECT_FALSE(Holds(storage, sizeof storage, kShort));
}

TEST(Secret, AppendGrowsAndKeepsEveryByte) {
  // Starting at capacity 4 with pieces of 0 to 6 bytes forces many regrowths and some empty
  // appends. For example, i = 9 appends two 'j' bytes.
  Secret secret = Secret::WithCapacity(4);
  std::string expected;
  for (int i = 0; i < 300; ++i) {
    const std::string piece(static_cast<std::size_t>(i % 7), static_cast<char>('a' + i % 26));
    secret.Append(piece);
    expected += piece;
  }
  // The NUL inside this view must be kept, so Append goes by length and not by a terminator.
  secret.Append(std::string_view("\0x", 2));
  expected.append("\0x", 2);
  EXPECT_EQ(secret.View(), expected);
  secret.Clear();
  EXPECT_TRUE(secret.Empty());
}

}  // namespace
}  // namespace quillo
