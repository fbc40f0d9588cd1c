// A pipelined send over the in-memory handler, the server's replies to it
// made from the input: codes (common ones or any three digits), one to three
// lines each, then arbitrary bytes, with or without CHUNKING and SIZE.
// Property: Send either throws an error of the library's tree or succeeds,
// and it succeeds only when every command it sent (RSET aside, whose refusal
// does not matter) got its reply and each was a success: 354 for DATA, 2xx
// for MAIL, RCPT, BDAT and the end of data.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "message/message.h"
#include "smtp/smtp_client.h"
#include "smtp/transcript.h"
#include "support/scripted_io_handler.h"
#include "util/errors.h"
#include "util/line_list.h"

namespace quillo::fuzz {
namespace {

constexpr int kCommonCodes[] = {250, 251, 252, 354, 220, 221, 334, 421, 450,
                                451, 452, 500, 503, 550, 551, 552, 553, 554};

// Every command line and every reply code of the transaction, in order.
class Dialogue : public TranscriptObserver {
 public:
  void OnCommand(std::string_view line) override { commands.emplace_back(line); }
  void OnReply(const Reply& reply) override { codes.push_back(reply.NumericCode()); }
  void OnMessage(uint64_t) override {}

  std::vector<std::string> commands;
  std::vector<int> codes;
};

std::string ReplyFrom(FuzzedDataProvider& data) {
  const int code = data.ConsumeBool() ? data.PickValueInArray(kCommonCodes)
                                      : data.ConsumeIntegralInRange(0, 999);
  char digits[4];
  std::snprintf(digits, sizeof digits, "%03d", code);
  std::string reply;
  for (int lines = data.ConsumeIntegralInRange(1, 3); lines > 0; --lines) {
    reply += digits;
    reply += lines > 1 ? "-" : " ";
    reply += data.ConsumeRandomLengthString(20);
    reply += "\r\n";
  }
  return reply;
}

std::string EhloReply(FuzzedDataProvider& data) {
  std::string reply = "250-mx.test\r\n";
  if (data.ConsumeBool()) reply += "250-CHUNKING\r\n";
  if (data.ConsumeBool())
    reply += "250-SIZE " + std::to_string(data.ConsumeIntegral<uint16_t>()) + "\r\n";
  if (data.ConsumeBool()) reply += "250-8BITMIME\r\n";
  return reply + "250 PIPELINING\r\n";
}

void CheckSuccess(const Dialogue& dialogue) {
  for (std::size_t i = 0; i < dialogue.commands.size(); ++i) {
    const std::string& command = dialogue.commands[i];
    Check(i < dialogue.codes.size(), "a success has a reply to every command", command);
    const int code = dialogue.codes[i];
    if (command.starts_with("RSET")) continue;
    if (command == "DATA") {
      Check(code == 354, "a success had DATA answered 354", command);
    } else {
      Check(code >= 200 && code <= 299, "a success had every command answered 2xx", command);
    }
  }
}

}  // namespace
}  // namespace quillo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace quillo;
  using namespace quillo::fuzz;
  FuzzedDataProvider data(bytes, size);

  test::ScriptedIOHandler io;
  io.SetAtEnd(data.ConsumeBool() ? test::ScriptedIOHandler::AtEnd::kTimesOut
                                 : test::ScriptedIOHandler::AtEnd::kPeerCloses);
  io.AddInput("220 mx.test ready\r\n");
  io.AddInput(EhloReply(data));
  SmtpClient client;
  client.Connection().SetTransportFactory(io.Factory());
  client.SetHeloName("client.test");
  try {
    client.Connect();
  } catch (const Exception&) {
    return 0;
  }

  Message message;
  message.From().SetAddress("alice@example.org");
  const char* const kRecipients[] = {"bob@example.net", "carol@example.net", "dave@example.net"};
  const int recipients = data.ConsumeIntegralInRange(1, 3);
  for (int i = 0; i < recipients; ++i) message.Recipients().Add().SetAddress(kRecipients[i]);
  message.SetSubject("Greetings");
  message.SetBody(LineList{"Hello", ".dot"});

  for (int replies = data.ConsumeIntegralInRange(0, 10); replies > 0; --replies)
    io.AddInput(ReplyFrom(data));
  io.AddInput(data.ConsumeRemainingBytesAsString());

  Dialogue dialogue;
  client.SetTranscriptObserver(&dialogue);
  try {
    client.Send(message);
  } catch (const Exception&) {
    return 0;
  }
  CheckSuccess(dialogue);
  return 0;
}
