/*
 * SimpleBuffer drops taken bytes by erasing them from its block at once; ManagedBuffer only
 * advances consumedCount_, hides those bytes from Visible, Seek and Size, and erases them in
 * Compact once the count reaches its threshold.
 */
#include "net/buffers.h"

#include "util/errors.h"

namespace quillo {

std::string SimpleBuffer::Extract(std::size_t count) {
  std::string_view visible = Visible();
  if (count > visible.size()) throw NotEnoughDataInBuffer();
  std::string taken(visible.substr(0, count));
  Remove(count);
  return taken;
}

void SimpleBuffer::Remove(std::size_t count) {
  std::size_t size = Data().size();
  if (count > size) throw NotEnoughDataInBuffer();
  if (count == size) {
    Clear();
  } else {
    MutableData().erase(0, count);
    SetSize(size - count);  // keeps the position within the block
  }
  NotifyRemoved(count);
}

void SimpleBuffer::Append(std::string_view bytes) {
  // The write leaves the position at the new end.
  MemoryStream::Seek(0, SeekOrigin::kEnd);
  WriteAll(bytes);
}

void SimpleBuffer::NotifyRemoved(std::size_t count) {
  if (onRemoved_) onRemoved_(*this, count);
}

void ManagedBuffer::Remove(std::size_t count) {
  std::size_t visible = Visible().size();
  if (count > visible) throw NotEnoughDataInBuffer();
  if (count == visible) {
    Clear();
  } else {
    consumedCount_ += count;
    // With the 32768 default, removing 20000 and then 15000 bytes compacts at the second.
    if (consumedCount_ >= compactThreshold_) Compact();
  }
  NotifyRemoved(count);
}

void ManagedBuffer::Clear() {
  SimpleBuffer::Clear();
  consumedCount_ = 0;
}

int64_t ManagedBuffer::Seek(int64_t offset, SeekOrigin origin) {
  auto consumed = static_cast<int64_t>(consumedCount_);
  // With 10 bytes consumed, Seek(0, kBegin) reaches block position 10 and answers 0.
  if (origin == SeekOrigin::kBegin) offset += consumed;
  return MemoryStream::Seek(offset, origin) - consumed;
}

void ManagedBuffer::Compact() {
  if (consumedCount_ == 0) return;
  int64_t position = Seek(0, SeekOrigin::kCurrent);
  MutableData().erase(0, consumedCount_);
  consumedCount_ = 0;
  // A position inside the erased bytes comes out negative and is clamped to the first visible
  // byte.
  Seek(position < 0 ? 0 : position, SeekOrigin::kBegin);
}

}  // namespace quillo
