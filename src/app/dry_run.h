// --dry-run: the message exactly as it would follow DATA, before the
// dot-stuffing of the data phase, written where the caller says.
#pragma once

#include <string_view>

#include "message/message.h"
#include "util/byte_sink.h"

namespace quillo {

// Takes the output of a MessageClient, which dot-stuffs everything, and
// passes it on without the "." each line beginning with "." got: every such
// line of the output was stuffed, so dropping one "." there restores it.
class UnstuffingSink : public ByteSink {
 public:
  explicit UnstuffingSink(ByteSink& next) : next_(next) {}
  void Write(std::string_view bytes) override;

 private:
  ByteSink& next_;
  std::string scratch_;
  bool atLineStart_ = true;
};

// Writes the header block (with mailer as X-Mailer, as the session would),
// the empty line and the body, CR LF line ends, to fd; the body planned as
// for a server without 8BITMIME. Throws OutputError when fd takes no more,
// and what writing the message throws.
void WriteMessageCopy(const Message& message, std::string_view mailer, int fd);

}  // namespace quillo
