// The numbered command/reply exchange of TcpConnection.
#include <algorithm>
#include <string>
#include <vector>

#include "net/tcp_connection.h"
#include "util/errors.h"
#include "util/messages.h"
#include "util/strings.h"

namespace quillo {

void TcpConnection::ReceiveReply() {
  std::vector<std::string> lines;
  lines.push_back(ReadNonBlankLine());
  if (lines.front().size() > 3 && lines.front()[3] == '-') {
    // Only the first line's code and a blank end the reply; a shorter line
    // does as well.
    const std::string terminator = lines.front().substr(0, 3) + ' ';
    for (;;) {
      if (lines.size() == kMaxReplyLines) throw MaxLineLengthExceeded(msg::kReplyTooManyLines);
      lines.push_back(ReadNonBlankLine());
      const std::string& line = lines.back();
      if (line.size() < 4 || StartsWithNoCase(line, terminator)) break;
    }
  }
  lastReply_.Parse(lines);
}

int16_t TcpConnection::ReadReply(ReplyCodes accepted) {
  ReceiveReply();
  return CheckReply(static_cast<int16_t>(lastReply_.NumericCode()), accepted);
}

int16_t TcpConnection::CheckReply(int16_t code, ReplyCodes accepted) {
  if (accepted.empty() || std::find(accepted.begin(), accepted.end(), code) != accepted.end()) {
    return code;
  }
  RaiseReplyError();
  return code;  // only when an override of RaiseReplyError returns
}

void TcpConnection::RaiseReplyError() {
  std::string message;
  for (const std::string& line : lastReply_.Text()) message.append(line).append("\r\n");
  throw ReplyError(lastReply_.NumericCode(), message);
}

int16_t TcpConnection::SendCommand(std::string_view command, ReplyCodes accepted) {
  WriteLine(command);
  return ReadReply(accepted);
}

int16_t TcpConnection::SendCommand(std::string_view command, int16_t code) {
  if (code == -1) return SendCommand(command, ReplyCodes());
  return SendCommand(command, ReplyCodes(&code, 1));
}

}  // namespace quillo
