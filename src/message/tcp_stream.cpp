/*
 * Sends writes to the filter when one is set, otherwise straight to the connection.
 */
#include "message/tcp_stream.h"

#include <string_view>

#include "message/dot_stuffing_writer.h"
#include "net/tcp_connection.h"

namespace quillo {

// ReadBytes fills the whole count, so Read never returns less.
std::size_t TcpStream::Read(void* buffer, std::size_t count) {
  connection_.ReadBytes(buffer, count);
  return count;
}

std::size_t TcpStream::Write(const void* buffer, std::size_t count) {
  const std::string_view bytes(static_cast<const char*>(buffer), count);
  if (filter_ != nullptr) {
    filter_->Write(bytes);
  } else {
    connection_.WriteBytes(bytes);
  }
  return count;
}

int64_t TcpStream::Seek(int64_t, SeekOrigin) {
  return -1;
}

}  // namespace quillo
