// Reply reading: arbitrary bytes, delivered in arbitrary fragments through the
// scripted I/O handler, read as replies with ReadReply until the input ends.
// Properties: no reply holds more lines than kMaxReplyLines or a line longer
// than MaxLineLength; the pending input never grows past MaxLineLength before
// a receive; a failed read leaves LastReply as it was; a ReplyError carries
// LastReply's code and lines.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "net/tcp_connection.h"
#include "support/scripted_io_handler.h"
#include "util/errors.h"

namespace quillo::fuzz {
namespace {

// Checks, at every receive, that the connection keeps no more than one line's
// worth of bytes while it waits for the rest of a line.
class CheckedIOHandler : public test::ScriptedIOHandler {
 public:
  explicit CheckedIOHandler(const TcpConnection& connection) : connection_(connection) {}

  std::size_t ReceiveBytes(void* buffer, std::size_t length) override {
    const auto max = static_cast<std::size_t>(connection_.MaxLineLength());
    Check(max == 0 || connection_.PendingInput().Visible().size() <= max,
          "pending input within MaxLineLength before a receive");
    return ScriptedIOHandler::ReceiveBytes(buffer, length);
  }

 private:
  const TcpConnection& connection_;
};

struct ReplySnapshot {
  int numericCode;
  std::string textCode;
  std::vector<std::string> text;

  explicit ReplySnapshot(const Reply& reply)
      : numericCode(reply.NumericCode()), textCode(reply.TextCode()), text(reply.Text()) {}
  bool operator==(const ReplySnapshot&) const = default;
};

void CheckReplyLimits(const TcpConnection& connection) {
  const Reply& reply = connection.LastReply();
  Check(reply.Text().size() <= kMaxReplyLines, "reply lines within kMaxReplyLines");
  Check(reply.TextCode().size() <= 4, "reply code of at most four bytes", reply.TextCode());
  const auto max = static_cast<std::size_t>(connection.MaxLineLength());
  for (const std::string& line : reply.Text()) {
    // Text holds each line from its fifth byte on, "" for shorter lines.
    Check(max == 0 || line.empty() || line.size() + 4 <= max, "reply line within MaxLineLength",
          line);
  }
}

int MaxLineLengthFrom(FuzzedDataProvider& data) {
  switch (data.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return TcpConnection::kDefaultMaxLineLength;
    case 1:
      return 0;  // no limit
    default:
      return data.ConsumeIntegralInRange(1, 64);
  }
}

}  // namespace
}  // namespace quillo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace quillo;
  using namespace quillo::fuzz;
  FuzzedDataProvider data(bytes, size);

  TcpConnection connection;
  connection.SetMaxLineLength(MaxLineLengthFrom(data));
  connection.SetMaxLineAction(data.ConsumeBool() ? MaxLineAction::maSplit
                                                 : MaxLineAction::maException);
  connection.SetASCIIFilter(data.ConsumeBool());
  connection.SetRecvBufferSize(data.ConsumeBool() ? data.ConsumeIntegralInRange(1, 64)
                                                  : TcpConnection::kDefaultBufferSize);
  const bool acceptAny = data.ConsumeBool();

  CheckedIOHandler io(connection);
  io.SetAtEnd(data.ConsumeBool() ? test::ScriptedIOHandler::AtEnd::kTimesOut
                                 : test::ScriptedIOHandler::AtEnd::kPeerCloses);
  std::vector<std::size_t> fragments(data.ConsumeIntegralInRange<std::size_t>(0, 4));
  for (std::size_t& fragment : fragments)
    fragment = data.ConsumeIntegralInRange<std::size_t>(1, 32);
  io.SetFragmentSizes(std::move(fragments));
  io.AddInput(data.ConsumeRemainingBytesAsString());
  connection.SetIOHandler(io.Handler());

  static constexpr int kAccepted[] = {250, 354};
  // Every successful read takes at least one line, so the input bounds the loop.
  for (std::size_t round = 0; round <= size + 1; ++round) {
    const ReplySnapshot before(connection.LastReply());
    try {
      if (acceptAny) {
        connection.ReadReply(kAnyReply);
      } else {
        connection.ReadReply(ReplyCodes(kAccepted));
      }
    } catch (const ReplyError& error) {
      std::string message;
      for (const std::string& line : connection.LastReply().Text()) message += line + "\r\n";
      Check(error.ReplyCode() == connection.LastReply().NumericCode(),
            "ReplyError carries LastReply's code");
      // what() ends at the first NUL a line may hold.
      Check(error.what() == message.substr(0, message.find('\0')),
            "ReplyError carries LastReply's lines", error.what());
      CheckReplyLimits(connection);
      continue;
    } catch (const MailError&) {
      // Time-out, close, overlong line or too many lines: the connection is done.
      Check(ReplySnapshot(connection.LastReply()) == before,
            "a failed read leaves LastReply as it was");
      return 0;
    }
    CheckReplyLimits(connection);
  }
  Check(false, "every read takes at least one line");
  return 0;
}
