#include "app/dry_run.h"

#include "app/app_errors.h"
#include "app/tree_view.h"
#include "message/body_plan.h"
#include "message/html_layout.h"
#include "message/message_client.h"
#include "util/byte_sink.h"
#include "util/errors.h"

namespace quillo {
namespace {

// Standard output, whose failure is told apart from the body's read failures.
class OutputSink : public ByteSink {
 public:
  explicit OutputSink(int fd) : output_(fd) {}
  void Write(std::string_view bytes) override {
    try {
      output_.Write(bytes);
    } catch (const StreamError&) {
      throw OutputError("standard output");
    }
  }

 private:
  DescriptorSink output_;
};

}  // namespace

void WriteMessageCopy(const Message& message, std::string_view mailer, int fd) {
  OutputSink output(fd);
  MessageClient writer(output, MessageClient::kDefaultBlockSize, DotStuffing::kOff);
  writer.SetMailer(std::string(mailer));
  // As to a server that takes no 8-bit body: the copy is safe to send anywhere.
  writer.SetBodyPlan(PlanMessageBody(message, false));
  writer.SetHtmlPlan(PlanHtmlBody(message, false));
  writer.WriteMessage(message);
  writer.Finish();
}

void WriteMessageTree(const Message& message, int fd) {
  OutputSink output(fd);
  output.Write(FormatMimeTree(
      DescribeStructure(message, PlanMessageBody(message, false), PlanHtmlBody(message, false))));
}

}  // namespace quillo
