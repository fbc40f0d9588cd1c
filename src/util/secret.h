// Bytes that must not outlive their use: passwords, tokens and anything made
// from them (their base64, a command line that carries them).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillo {

// Overwrites size bytes at data with zeros; the compiler cannot drop the stores.
void WipeBytes(void* data, std::size_t size);

// Overwrites every byte s owns, its unused capacity included, then empties it.
// The buffer stays allocated, so nothing unwiped is handed back to the heap.
void WipeString(std::string& s);

// A move-only holder of secret bytes. Its buffer is wiped when it is destroyed,
// moved from or cleared, and before Append gives it up for a larger one; a
// holder never lets a copy of the bytes escape except through View.
class Secret {
 public:
  Secret() = default;
  // Copies the bytes into a buffer of their exact size.
  explicit Secret(std::string_view bytes);
  explicit Secret(const char* bytes) : Secret(std::string_view(bytes)) {}
  // Takes the bytes over and wipes what the move leaves in bytes.
  explicit Secret(std::string&& bytes) noexcept;
  ~Secret() { WipeString(value_); }

  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  // An empty holder whose buffer takes capacity bytes before it must grow.
  static Secret WithCapacity(std::size_t capacity);

  std::string_view View() const { return value_; }
  std::size_t Size() const { return value_.size(); }
  bool Empty() const { return value_.empty(); }

  // Appends bytes; when they do not fit, moves to a larger buffer and wipes the old one.
  void Append(std::string_view bytes);
  // Wipes the bytes and empties the holder.
  void Clear() { WipeString(value_); }

 private:
  std::string value_;
};

// Wipes every string of a list when it goes out of scope.
class StringsWipedOnExit {
 public:
  explicit StringsWipedOnExit(std::vector<std::string>& strings) : strings_(strings) {}
  ~StringsWipedOnExit() {
    for (std::string& s : strings_) WipeString(s);
  }
  StringsWipedOnExit(const StringsWipedOnExit&) = delete;
  StringsWipedOnExit& operator=(const StringsWipedOnExit&) = delete;

 private:
  std::vector<std::string>& strings_;
};

}  // namespace quillo
