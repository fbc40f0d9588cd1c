// A byte stream over a connection, so that encoders that write to a Stream
// can write onto the wire.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/stream.h"

namespace quillo {

class DotStuffingWriter;
class TcpConnection;

// Writes go to the connection, through the filter when one is given; reads
// take exactly the bytes asked from the connection. It cannot seek: Seek
// answers -1. Owns neither the connection nor the filter.
class TcpStream : public Stream {
 public:
  explicit TcpStream(TcpConnection& connection, DotStuffingWriter* filter = nullptr)
      : connection_(connection), filter_(filter) {}

  // Throws what ReadBytes of the connection throws; returns count.
  std::size_t Read(void* buffer, std::size_t count) override;
  // Throws what the connection or the filter throws; returns count.
  std::size_t Write(const void* buffer, std::size_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;

 private:
  TcpConnection& connection_;
  DotStuffingWriter* filter_;
};

}  // namespace quillo
