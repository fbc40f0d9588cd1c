// The connection's byte buffers: SimpleBuffer, a growable block whose front
// bytes can be taken, and ManagedBuffer, which only skips taken bytes and
// moves the rest once enough have accumulated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "util/stream.h"

namespace quillo {

class SimpleBuffer : public MemoryStream {
 public:
  // Called with the buffer and the count after every removal.
  using RemovedHandler = std::function<void(SimpleBuffer&, std::size_t)>;

  explicit SimpleBuffer(RemovedHandler onRemoved = {}) : onRemoved_(std::move(onRemoved)) {}

  // Takes the first count visible bytes out; throws NotEnoughDataInBuffer
  // (nothing changed) when fewer are visible.
  virtual std::string Extract(std::size_t count);
  // Drops the first count visible bytes; throws NotEnoughDataInBuffer.
  virtual void Remove(std::size_t count);
  virtual void Clear() { MemoryStream::Clear(); }
  // The visible bytes in place; valid until the buffer changes.
  virtual std::string_view Visible() const { return Data(); }
  // Appends at the end, whatever the position.
  void Append(std::string_view bytes);

 protected:
  void NotifyRemoved(std::size_t count);

 private:
  RemovedHandler onRemoved_;
};

class ManagedBuffer : public SimpleBuffer {
 public:
  static constexpr std::size_t kDefaultCompactThreshold = 32768;

  explicit ManagedBuffer(RemovedHandler onRemoved = {}) : SimpleBuffer(std::move(onRemoved)) {}

  void Remove(std::size_t count) override;
  void Clear() override;
  std::string_view Visible() const override {
    return std::string_view(Data()).substr(consumedCount_);
  }
  // Positions and sizes count from the first visible byte.
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t Size() override { return MemoryStream::Size() - static_cast<int64_t>(consumedCount_); }

  // Moves the visible bytes to the start of the block.
  void Compact();
  std::size_t ConsumedCount() const { return consumedCount_; }
  std::size_t CompactThreshold() const { return compactThreshold_; }

 private:
  std::size_t compactThreshold_ = kDefaultCompactThreshold;
  std::size_t consumedCount_ = 0;
};

}  // namespace quillo
