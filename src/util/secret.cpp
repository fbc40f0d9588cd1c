#include "util/secret.h"

#include <string.h>

#include <algorithm>
#include <utility>

namespace quillo {

void WipeBytes(void* data, std::size_t size) {
  if (size > 0) explicit_bzero(data, size);
}

void WipeString(std::string& s) {
  // Bytes past size() may still hold what a shorter value left; growing to
  // the capacity makes all of them writable without a new allocation.
  s.resize(s.capacity());
  WipeBytes(s.data(), s.size());
  s.clear();
}

Secret::Secret(std::string_view bytes) {
  value_.reserve(bytes.size());
  value_.append(bytes);
}

Secret::Secret(std::string&& bytes) noexcept : value_(std::move(bytes)) {
  // A short string is copied by the move, not taken over.
  WipeString(bytes);
}

Secret::Secret(Secret&& other) noexcept : value_(std::move(other.value_)) {
  WipeString(other.value_);
}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    WipeString(value_);
    value_ = std::move(other.value_);
    WipeString(other.value_);
  }
  return *this;
}

Secret Secret::WithCapacity(std::size_t capacity) {
  Secret secret;
  secret.value_.reserve(capacity);
  return secret;
}

void Secret::Append(std::string_view bytes) {
  const std::size_t needed = value_.size() + bytes.size();
  if (needed > value_.capacity()) {
    std::string larger;
    larger.reserve(std::max(needed, 2 * value_.capacity()));
    larger.append(value_);
    WipeString(value_);
    value_ = std::move(larger);
    WipeString(larger);
  }
  value_.append(bytes);
}

}  // namespace quillo
