/*
 * Detaches a handler from the connection using it when destroyed; opening does nothing by default.
 */
#include "net/io_handler.h"

#include "net/tcp_connection.h"

namespace quillo {

IOHandler::~IOHandler() {
  if (user_ != nullptr) user_->ForgetIOHandler(*this);
}

void IOHandler::OpenConnection(const ConnectRequest&) {}

}  // namespace quillo
