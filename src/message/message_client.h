// The message writer: puts one whole message into a byte sink, the header
// block, the empty line that ends it and the content, plain or in one of the
// multipart layouts. The sink is the connection during an SMTP data phase,
// or a string or standard output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "message/body_plan.h"
#include "message/dot_stuffing_writer.h"
#include "message/header_encoding.h"
#include "message/message.h"
#include "message/mime_boundaries.h"
#include "message/multipart_writer.h"
#include "util/byte_sink.h"

namespace quillo {

// Whether WriteMessage writes the content after the header block.
enum class WriteScope { kWholeMessage, kHeadersOnly };

// Everything written passes one DotStuffingWriter: a line that begins with
// "." gets one more "." and a bare CR or LF goes out as CR LF. The bytes are
// gathered into writes of the block size; Finish writes the rest. Reads the
// message, never changes it. Writes no end-of-data line of its own. Failures
// of header generation (MessageError), of an attachment file
// (FileOpenError) or of the sink pass out unchanged; bytes already written
// stay written, gathered ones are dropped with the writer.
class MessageClient {
 public:
  static constexpr std::size_t kDefaultBlockSize = 32768;
  // Receives the writer's progress texts ("Encoding text", "Encoding attachment").
  using StatusEvent = std::function<void(std::string_view text)>;

  explicit MessageClient(ByteSink& sink, std::size_t blockSize = kDefaultBlockSize,
                         DotStuffing stuffing = DotStuffing::kOn);
  // Writes through out, which the caller finishes; Finish and Produced act
  // on it as well.
  explicit MessageClient(DotStuffingWriter& out) : out_(out) {}

  // The "X-Mailer" value set among the extra headers of the block written;
  // empty removes one the message carries; none (the default) leaves them.
  void SetMailer(std::optional<std::string> mailer) { mailer_ = std::move(mailer); }
  // Whether a plain Body is converted to ISO-2022-JP; the process locale's
  // choice by default.
  void SetBodyTransfer(HeaderTransfer transfer) { bodyTransfer_ = transfer; }
  void SetOnStatus(StatusEvent handler) { onStatus_ = std::move(handler); }
  // How the plain body (or the body part beside attachments) is declared and
  // carried; as it is by default.
  void SetBodyPlan(BodyPlan plan) { bodyPlan_ = std::move(plan); }
  // How the HTML body of a message with one is declared and carried
  // (PlanHtmlBody); as it is by default.
  void SetHtmlPlan(BodyPlan plan) { htmlPlan_ = std::move(plan); }

  // Where the boundaries of a multipart message come from; the system's
  // random source by default.
  void SetRandomSource(RandomSource random) { random_ = std::move(random); }

  // Writes the header block, an empty line and, for kWholeMessage, the
  // content. With NoEncode: RawHeaders, an empty line and Body (or the
  // BodySource's lines) as they are.
  void WriteMessage(const Message& message, WriteScope scope = WriteScope::kWholeMessage);
  // Writes the header block that BuildHeaders generates.
  void WriteHeaderBlock(const Message& message);
  // Writes the Body lines, or those of the BodySource when one is set.
  void WriteBodyLines(const Message& message);
  // Writes everything after the header block's empty line: the plain Body,
  // the multipart layout of the message's parts, or with an HtmlSource the
  // layout of html_layout.h.
  void WriteContent(const Message& message);
  // Writes one text part: its headers (text/plain, with the charset of
  // 8-bit text, and quoted-printable when it names none), an empty line, its
  // lines (quoted-printable encoded when its transfer encoding says so) and
  // an empty line.
  void WriteTextPart(const TextPart& part);

  // The size of the message as WriteMessage with these settings would write
  // it, every line ended by CR LF, before dot-stuffing; an upper estimate
  // (a quoted-printable body, the dots of stuffed lines, header fields made
  // anew). Reads a plain body once more, or, with parts or a converted body,
  // writes the whole message into a counter. Throws what writing throws.
  uint64_t SizeEstimate(const Message& message) const;

  // Writes the gathered bytes followed by trailer (not filtered) in one
  // write of the sink; throws what the sink throws.
  void Finish(std::string_view trailer = {}) { out_.Finish(trailer); }
  // Bytes written or gathered so far, trailers not counted.
  uint64_t Produced() const { return out_.Produced(); }

 private:
  void NotifyStatus(std::string_view text) const {
    if (onStatus_) onStatus_(text);
  }
  // What the multipart layouts take from this writer for the message.
  LayoutContext Layout(const Message& message);
  // What header generation adds for this message and this writer.
  HeaderAdditions AdditionsFor(const Message& message);
  // The boundaries of the message, chosen at its first use in this writer
  // (ChooseMessageBoundaries), so that its header block and its parts agree.
  const MimeBoundaries& BoundariesFor(const Message& message);

  std::unique_ptr<DotStuffingWriter> ownOut_;
  DotStuffingWriter& out_;
  std::optional<std::string> mailer_;
  std::optional<HeaderTransfer> bodyTransfer_;
  BodyPlan bodyPlan_;
  BodyPlan htmlPlan_;
  // Texts that header additions point into while a header block is made.
  std::string plannedType_;
  std::string plannedTransfer_;
  std::string layoutType_;
  StatusEvent onStatus_;
  RandomSource random_ = SystemRandomBytes;
  const Message* boundariesOf_ = nullptr;
  MimeBoundaries boundaries_;
};

}  // namespace quillo
