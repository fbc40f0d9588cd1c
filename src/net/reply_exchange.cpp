// The numbered command/reply exchange of TcpConnection.
#include <algorithm>
#include <string>
#include <vector>

#include "net/tcp_connection.h"
#include "util/errors.h"
#include "util/strings.h"

namespace quillo {

void TcpConnection::ReceiveReply() {
  ReadBudget budget{Deadline::After(readTimeout_), kMaxReplyBytes};
  std::size_t linesRead = 0;
  // Blank lines are skipped but count, so that neither a flood nor a trickle
  // of them holds the reply open.
  auto nextLine = [&]() -> std::string {
    for (;;) {
      if (linesRead == kMaxReplyLines) throw ReplyTooManyLines();
      ++linesRead;
      std::string line(Trim(ReadLine(budget)));
      if (line.empty()) continue;
      if (!IsReplyLine(line)) throw MalformedReply(std::move(line));
      return line;
    }
  };
  std::vector<std::string> lines;
  lines.push_back(nextLine());
  if (lines.front().size() > 3 && lines.front()[3] == '-') {
    // Only the first line's code and a blank end the reply; a shorter line
    // does as well.
    const std::string terminator = lines.front().substr(0, 3) + ' ';
    for (;;) {
      lines.push_back(nextLine());
      const std::string& line = lines.back();
      if (line.size() < 4 || StartsWithNoCase(line, terminator)) break;
    }
  }
  lastReply_.Parse(lines);
}

int TcpConnection::ReadReply(ReplyCodes accepted) {
  ReceiveReply();
  return CheckReply(lastReply_.NumericCode(), accepted);
}

int TcpConnection::ReadReply(AnyReply) {
  ReceiveReply();
  return lastReply_.NumericCode();
}

int TcpConnection::CheckReply(int code, ReplyCodes accepted) {
  if (std::find(accepted.begin(), accepted.end(), code) == accepted.end()) RaiseReplyError();
  return code;
}

void TcpConnection::RaiseReplyError() {
  std::string message;
  for (const std::string& line : lastReply_.Text()) message.append(line).append("\r\n");
  throw ReplyError(lastReply_.NumericCode(), message);
}

int TcpConnection::SendCommand(std::string_view command, ReplyCodes accepted) {
  WriteLine(command);
  return ReadReply(accepted);
}

int TcpConnection::SendCommand(std::string_view command, AnyReply) {
  WriteLine(command);
  return ReadReply(kAnyReply);
}

}  // namespace quillo
