// The message writer: puts one whole message onto an open connection, the
// header block, the empty line that ends it and the content, plain or in one
// of the multipart layouts.
#pragma once

#include <string_view>
#include <utility>

#include "message/dot_stuffing_writer.h"
#include "message/header_encoding.h"
#include "message/message.h"
#include "net/tcp_client.h"

namespace quillo {

// Everything the writer operations send passes one DotStuffingWriter: a line
// that begins with "." gets one more "." and a bare CR or LF goes out as
// CR LF. An operation called on its own sends all its bytes before it
// returns; inside a DataPhase the bytes are gathered until Finish. Sends no
// end-of-data line of its own. Failures of header generation
// (MessageError), of an attachment file (FileOpenError) or of the connection
// pass out unchanged; bytes already sent stay sent, gathered ones are dropped.
class MessageClient : public TcpClient {
 public:
  MessageClient() = default;

  // Writes the header block, an empty line and, unless headersOnly, the
  // content. With NoEncode: RawHeaders, an empty line and Body (or the
  // BodySource's lines) as they are.
  virtual void WriteMessage(Message& message, bool headersOnly);
  // Writes the header block that BuildHeaders generates.
  virtual void WriteHeaderBlock(Message& message);
  // Writes the Body lines, or those of the BodySource when one is set.
  virtual void WriteBodyLines(Message& message);
  // Writes everything after the header block's empty line, inside a wmWrite
  // work span: the plain Body, or the multipart layout of the message's parts.
  virtual void WriteContent(Message& message);
  // Writes one text part: its headers, an empty line, its lines
  // (quoted-printable encoded when its transfer encoding says so) and an
  // empty line. Stores the default type and transfer encoding into the part.
  virtual void WriteTextPart(TextPart& part);

 protected:
  // Gathers what the writer operations send from its creation to Finish,
  // so that the last bytes of a message and the end-of-data line leave in
  // one send. Unsent bytes are dropped when it ends without Finish.
  class DataPhase {
   public:
    explicit DataPhase(MessageClient& client);
    ~DataPhase() { client_.output_ = previous_; }
    DataPhase(const DataPhase&) = delete;
    DataPhase& operator=(const DataPhase&) = delete;

    // Sends the gathered bytes followed by trailer (not filtered) in one
    // write; throws what the connection throws.
    void Finish(std::string_view trailer = {}) { writer_.Finish(trailer); }

   private:
    MessageClient& client_;
    DotStuffingWriter writer_;
    DotStuffingWriter* previous_;
  };

  // The header coding that decides whether a plain Body is converted to
  // ISO-2022-JP: the one of the process locale.
  virtual HeaderTransfer BodyTransfer() const { return ChooseHeaderDefaults().transferHeader; }

 private:
  // Runs write with the open DataPhase's filter, or within a DataPhase of
  // its own that sends everything before returning.
  template <class WriteFunction>
  void Filtered(WriteFunction&& write) {
    if (output_ != nullptr) {
      std::forward<WriteFunction>(write)(*output_);
      return;
    }
    DataPhase phase(*this);
    std::forward<WriteFunction>(write)(*output_);
    phase.Finish();
  }

  // The layouts of a message with parts; they run inside WriteContent.
  void WriteTextPartsLayout(Message& message);
  void WriteAttachmentLayout(Message& message, bool isMime);
  // The text parts as a nested multipart/alternative.
  void WriteAlternativeBlock(Message& message);
  // Stores the attachment's defaults and writes its part headers.
  void WriteAttachmentHeaders(Attachment& attachment);
  // Writes the encoded lines of the attachment's file.
  void WriteAttachmentData(const Attachment& attachment);

  DotStuffingWriter* output_ = nullptr;
};

}  // namespace quillo
