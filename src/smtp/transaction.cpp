// The mail transaction of the SMTP session: RSET, authentication when due,
// MAIL FROM, RCPT TO, the message after DATA or in BDAT chunks, and QUIT.
// With PIPELINING the envelope leaves in one send (with DATA), and QUIT
// with the end of the message.
#include "smtp/transaction.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "message/body_plan.h"
#include "message/message_client.h"
#include "smtp/envelope.h"
#include "smtp/envelope_address.h"
#include "smtp/smtp_client.h"
#include "util/byte_sink.h"
#include "util/errors.h"
#include "util/strings.h"

namespace quillo {
namespace {

constexpr std::string_view kEndOfData = ".\r\n";
constexpr std::string_view kEndOfDataAndQuit = ".\r\nQUIT\r\n";
constexpr int kDataAccepted = 354;
constexpr int kClosing = 221;
// Chunks written before the client waits for the oldest one's reply, when
// the server pipelines: enough to keep a long path busy, few enough that
// the replies never fill a buffer while the client is still writing.
constexpr std::size_t kChunksInFlight = 16;

// The limit of a SIZE keyword's parameter; none when it names none, names 0
// or is no number.
std::optional<uint64_t> SizeLimit(const std::optional<std::string>& parameter) {
  if (!parameter || parameter->empty()) return std::nullopt;
  uint64_t limit = 0;
  const char* end = parameter->data() + parameter->size();
  const auto [stop, error] = std::from_chars(parameter->data(), end, limit);
  if (error != std::errc() || stop != end || limit == 0) return std::nullopt;
  return limit;
}

// A reply on one line: its code and its lines' texts.
std::string OneLine(const Reply& reply) {
  std::string text = reply.TextCode();
  for (const std::string& line : reply.Text()) {
    if (!line.empty()) text += " " + line;
  }
  return text;
}

// Hands each write of the message on as one BDAT chunk.
class ChunkSink : public ByteSink {
 public:
  using WriteChunk = std::function<void(std::string_view bytes, bool last)>;
  explicit ChunkSink(WriteChunk write) : write_(std::move(write)) {}
  void Write(std::string_view bytes) override {
    lastWritten_ = last_;
    write_(bytes, last_);
  }
  // The next write is the message's last.
  void MarkLast() { last_ = true; }
  bool LastWritten() const { return lastWritten_; }

 private:
  WriteChunk write_;
  bool last_ = false;
  bool lastWritten_ = false;
};

}  // namespace

bool SmtpClient::NeedsSmtpUtf8(const Envelope& envelope) const {
  auto check = [this](const EnvelopeAddress& address) {
    if (!address.NeedsSmtpUtf8() || capabilities_.Has("SMTPUTF8")) return;
    const std::string mailbox = address.Mailbox();
    throw SmtpUtf8NotOffered(FormatText(msg::kSmtpUtf8NotOffered, {mailbox}), mailbox);
  };
  check(envelope.ReversePath());
  for (const EnvelopeRecipient& recipient : envelope.Recipients()) check(recipient.address);
  return envelope.NeedsSmtpUtf8();
}

std::optional<uint64_t> SmtpClient::AnnouncedSize(MessageSource& source) {
  if (!capabilities_.Has("SIZE")) return std::nullopt;
  const uint64_t size = source.SizeEstimate();
  const std::optional<uint64_t> limit = SizeLimit(capabilities_.Parameters("SIZE"));
  if (limit && size > *limit) throw MessageTooLarge(size, *limit);
  return size;
}

Envelope SmtpClient::EnvelopeToWrite(const Envelope& envelope, MessageSource& source) {
  Envelope written = envelope;
  // What the source and the paths need, and nothing the server did not offer.
  const bool eightBitMime = capabilities_.Has("8BITMIME");
  written.SetSmtpUtf8(NeedsSmtpUtf8(envelope) ||
                      (envelope.SmtpUtf8() && capabilities_.Has("SMTPUTF8")));
  if (!eightBitMime) written.SetBody(std::nullopt);
  if (const std::optional<MailBody> body = source.Prepare(eightBitMime)) written.SetBody(body);
  written.SetSize(AnnouncedSize(source));
  if (envelope.AsksForDsn() && !capabilities_.Has("DSN")) {
    if (dsnFallback_ == DsnFallback::kFail) throw DsnNotOffered();
    written = written.WithoutDsn();
    if (onWarning_) onWarning_(msg::kDsnNotOffered);
  }
  return written;
}

std::vector<std::string> SmtpClient::EnvelopeCommands(const Envelope& envelope) const {
  std::vector<std::string> commands;
  commands.push_back(envelope.MailCommand());
  for (const EnvelopeRecipient& recipient : envelope.Recipients()) {
    commands.push_back(envelope.RcptCommand(recipient));
  }
  // The paths are parsed and the parameters typed; this is the last guard.
  for (const std::string& command : commands) CheckCommandText(command);
  return commands;
}

void SmtpClient::Send(const Message& message, AfterMessage after) try {
  step_ = SessionStep::kMail;
  // Every path is built from a parsed address, and all of them before
  // anything is written: no text of the caller's can add a parameter to
  // MAIL or RCPT, and a bad address writes nothing at all.
  const Envelope envelope = Envelope::FromMessage(message);
  ComposedMessageSource source(message, mailAgent_, [this](std::string_view text) {
    connection_.NotifyStatus(Status::hsStatusText, {text});
  });
  Send(envelope, source, after);
} catch (...) {
  MarkStep();
  throw;
}

Transaction SmtpClient::Send(const Envelope& envelope, MessageSource& source,
                             AfterMessage after) try {
  step_ = SessionStep::kMail;
  transaction_ = Transaction();
  endOfDataSent_ = false;
  recording_ = false;
  const std::vector<std::string> commands = EnvelopeCommands(EnvelopeToWrite(envelope, source));
  const bool chunking = capabilities_.Has("CHUNKING");
  pending_.clear();
  flight_.clear();
  refusal_.reset();
  acceptedRecipients_ = 0;
  afterMessage_ = after;
  if (!capabilities_.Has("PIPELINING")) {
    step_ = SessionStep::kReset;
    recording_ = true;
    SendCommand("RSET", kAnyReply);
    recording_ = false;
    if (AuthenticationDue()) Authenticate();
    recording_ = true;
    step_ = SessionStep::kMail;
    SendCommand(commands.front(), {250});
    step_ = SessionStep::kRcpt;
    for (std::size_t i = 1; i < commands.size(); ++i) {
      const std::string& command = commands[i];
      if (recipientRefusal_ == PartialRefusal::kAbandon) {
        SendCommand(command, {250, 251});
        TakeRecipientReply(command, LastReply().NumericCode());
      } else {
        TakeRecipientReply(command, SendCommand(command, kAnyReply));
      }
    }
    SettleRecipients();
    if (refusal_) RaiseRefusal();
    if (chunking) {
      SendChunks(source, Pipelined::kNo);
    } else {
      step_ = SessionStep::kData;
      SendCommand("DATA", {kDataAccepted});
      SendDotStuffed(source, Pipelined::kNo);
    }
    recording_ = false;
    return transaction_;
  }
  // An AUTH exchange does not share a flight; after it the whole envelope
  // can, so it comes before the RSET here.
  if (AuthenticationDue()) Authenticate();
  recording_ = true;
  QueueCommand("RSET", {}, Pending::kOther, SessionStep::kReset);
  QueueCommand(commands.front(), {250}, Pending::kOther, SessionStep::kMail);
  for (std::size_t i = 1; i < commands.size(); ++i) {
    QueueCommand(commands[i], {250, 251}, Pending::kRecipient, SessionStep::kRcpt);
  }
  // A chunk sent now would be delivered to the recipients taken even when
  // others are refused, and read as commands when the envelope fails: no
  // chunk leaves before every envelope reply is in, as no message leaves
  // before DATA's 354.
  if (!chunking) QueueCommand("DATA", {kDataAccepted}, Pending::kOther, SessionStep::kData);
  connection_.WriteBytes(flight_);
  flight_.clear();
  ReadPendingReplies();
  SettleRecipients();
  if (refusal_) {
    if (!chunking && LastReply().NumericCode() == kDataAccepted) AbandonDataPhase();
    RaiseRefusal();
  }
  CheckNoSurplusReply();
  if (chunking) {
    SendChunks(source, Pipelined::kYes);
  } else {
    SendDotStuffed(source, Pipelined::kYes);
  }
  recording_ = false;
  return transaction_;
} catch (...) {
  recording_ = false;
  MarkStep();
  throw;
}

void SmtpClient::TakeRecipientReply(std::string_view command, int code) {
  if (code == 250 || code == 251) {
    ++acceptedRecipients_;
    transaction_.AddAccepted(command, LastReply());
    return;
  }
  transaction_.AddRefused(command, LastReply());
}

void SmtpClient::SettleRecipients() {
  const std::vector<RefusedRecipient>& refused = transaction_.RefusedRecipients();
  if (refusal_ || acceptedRecipients_ > 0 || refused.empty()) return;
  refusal_ = Refusal{refused.front().command, refused.front().reply, SessionStep::kRcpt};
}

void SmtpClient::CheckNoSurplusReply() {
  IOHandler* handler = connection_.GetIOHandler();
  if (connection_.PendingInput().Visible().empty() &&
      (handler == nullptr || !handler->WaitReadable(std::chrono::milliseconds(0)))) {
    return;
  }
  // A server that closed raises that here, which is the truer reason.
  const std::string command = lastCommand_;
  ReceiveReply();
  throw RepliesOutOfStep(command, OneLine(LastReply()));
}

void SmtpClient::EndSession() {
  while (!pending_.empty() && pending_.front().kind != Pending::kQuit) ReadPendingReply();
  if (refusal_) {
    // QUIT went out already: its reply is of no use now.
    if (quitSent_) connection_.Disconnect();
    RaiseRefusal();
  }
  transaction_.SetFinalReply(LastReply());
  if (afterMessage_ == AfterMessage::kStayOpen) return;
  pending_.clear();
  // LastReply stays the message's: its queue id, not QUIT's 221.
  Reply taken = LastReply();
  std::optional<std::string> surplus;
  step_ = SessionStep::kQuit;
  try {
    if (!quitSent_) {
      quitSent_ = true;
      if (observer_) observer_->OnCommand("QUIT");
      connection_.WriteLine("QUIT");
    }
    ReceiveReply();
    if (LastReply().NumericCode() != kClosing) surplus = OneLine(LastReply());
  } catch (const MailError&) {
    // The message was taken: a server that closes without a 221, or a QUIT
    // lost on the way, changes nothing of that.
  }
  connection_.Disconnect();
  if (surplus) throw RepliesOutOfStep("QUIT", *surplus);
  connection_.RestoreLastReply(std::move(taken));
}

void SmtpClient::SendDotStuffed(MessageSource& source, Pipelined pipelined) {
  step_ = SessionStep::kBody;
  {
    WorkSpan span(connection_, WorkMode::wmWrite, 0);
    DotStuffingWriter out(connection_, static_cast<std::size_t>(connection_.SendBufferSize()));
    source.Write(out);
    // The last bytes of the message leave together with the end-of-data
    // line, and QUIT with them when the server pipelines.
    out.Finish(QuitWithMessage(pipelined) ? kEndOfDataAndQuit : kEndOfData);
    endOfDataSent_ = true;
    if (observer_) observer_->OnMessage(out.Produced());
  }
  step_ = SessionStep::kEndOfData;
  NoteCommand(".");
  pending_.push_back({".", {250}, Pending::kOther, SessionStep::kEndOfData});
  if (QuitWithMessage(pipelined)) NoteQuitSent();
  EndSession();
}

void SmtpClient::SendChunks(MessageSource& source, Pipelined pipelined) {
  step_ = SessionStep::kChunk;
  {
    WorkSpan span(connection_, WorkMode::wmWrite, 0);
    ChunkSink sink([this, pipelined](std::string_view bytes, bool last) {
      WriteChunk(bytes, last, pipelined);
    });
    DotStuffingWriter out(sink, static_cast<std::size_t>(connection_.SendBufferSize()),
                          DotStuffing::kOff);
    source.Write(out);
    sink.MarkLast();
    out.Finish();
    if (!sink.LastWritten()) WriteChunk({}, true, pipelined);
    if (observer_) observer_->OnMessage(out.Produced());
  }
  if (QuitWithMessage(pipelined)) NoteQuitSent();
  EndSession();
}

bool SmtpClient::QuitWithMessage(Pipelined pipelined) const {
  return pipelined == Pipelined::kYes && afterMessage_ == AfterMessage::kQuit;
}

void SmtpClient::NoteQuitSent() {
  // Not LastCommand: a failure names the command of the message.
  if (observer_) observer_->OnCommand("QUIT");
  pending_.push_back({"QUIT", {kClosing}, Pending::kQuit, SessionStep::kQuit});
  quitSent_ = true;
}

void SmtpClient::WriteChunk(std::string_view bytes, bool last, Pipelined pipelined) {
  std::string command = "BDAT " + std::to_string(bytes.size());
  if (last) command += " LAST";
  step_ = SessionStep::kChunk;
  NoteCommand(command);
  pending_.push_back({command, {250}, Pending::kOther, SessionStep::kChunk});
  // One send for the chunk and its command, and QUIT after the last one
  // when the server pipelines.
  flight_.append(command).append("\r\n").append(bytes);
  if (last && QuitWithMessage(pipelined)) flight_.append("QUIT\r\n");
  connection_.WriteBytes(flight_);
  flight_.clear();
  if (last) {
    endOfDataSent_ = true;
    return;
  }
  if (pipelined == Pipelined::kNo) {
    ReadPendingReplies();
  } else {
    ReadArrivedReplies();
    while (pending_.size() > kChunksInFlight) ReadPendingReply();
  }
  // A refused command ends the message here: what is written stays unused.
  if (refusal_) {
    ReadPendingReplies();
    RaiseRefusal();
  }
}

void SmtpClient::QueueCommand(std::string_view command, std::vector<int> accepted, Pending kind,
                              SessionStep step) {
  CheckCommandText(command);
  if (encryption_ != TlsMode::kNone && !Secure()) CheckAllowedBeforeTls(command);
  step_ = step;
  NoteCommand(command);
  flight_.append(command).append("\r\n");
  pending_.push_back({std::string(command), std::move(accepted), kind, step});
}

void SmtpClient::ReadPendingReply() {
  const PendingReply next = std::move(pending_.front());
  pending_.pop_front();
  // A failure while reading names the command whose reply was awaited.
  lastCommand_ = next.shown;
  step_ = next.step;
  try {
    ReceiveReply();
  } catch (const MailError&) {
    // A refusal read earlier is what the transaction reports, as it would
    // have been without pipelining.
    if (!refusal_) throw;
    pending_.clear();
    RaiseRefusal();
  }
  const int code = LastReply().NumericCode();
  const bool accepted =
      next.accepted.empty() ||
      std::find(next.accepted.begin(), next.accepted.end(), code) != next.accepted.end();
  if (next.kind == Pending::kRecipient) {
    TakeRecipientReply(next.shown, code);
    // With kSendToAccepted a refused recipient is no refusal of the message.
    if (recipientRefusal_ == PartialRefusal::kSendToAccepted) return;
  }
  if (!accepted && !refusal_) refusal_ = Refusal{next.shown, LastReply(), next.step};
}

void SmtpClient::ReadPendingReplies() {
  while (!pending_.empty()) ReadPendingReply();
}

void SmtpClient::ReadArrivedReplies() {
  IOHandler* handler = connection_.GetIOHandler();
  while (!pending_.empty() && handler != nullptr &&
         handler->WaitReadable(std::chrono::milliseconds(0))) {
    ReadPendingReply();
  }
}

void SmtpClient::AbandonDataPhase() {
  if (acceptedRecipients_ > 0) {
    // The end-of-data line would deliver an empty message to the recipients
    // the server took; a connection lost inside the data phase delivers
    // nothing.
    connection_.Disconnect();
    return;
  }
  // No recipient stands: the server can only refuse the empty message.
  step_ = SessionStep::kEndOfData;
  NoteCommand(".");
  connection_.WriteBytes(kEndOfData);
  try {
    ReceiveReply();
  } catch (const MailError&) {
    // The refusal before it is what counts.
  }
}

void SmtpClient::RaiseRefusal() {
  Refusal refusal = std::move(*refusal_);
  refusal_.reset();
  lastCommand_ = refusal.shown;
  step_ = refusal.step;
  connection_.RestoreLastReply(std::move(refusal.reply));
  connection_.RaiseReplyError();
}

std::optional<std::string> Transaction::QueueId() const {
  if (!final_) return std::nullopt;
  return QueueIdOf(*final_);
}

std::optional<std::string> QueueIdOf(const Reply& reply) {
  const auto isIdChar = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
           c == '.' || c == '_';
  };
  for (const std::string& line : reply.Text()) {
    const std::string upper = UpperAscii(line);
    for (const std::string_view marker :
         {std::string_view("QUEUED AS "), std::string_view("ID=")}) {
      std::size_t at = upper.find(marker);
      // "id=" only as a word of its own, not the end of "msgid=".
      while (at != std::string::npos && marker == "ID=" && at > 0 && upper[at - 1] != ' ') {
        at = upper.find(marker, at + 1);
      }
      if (at == std::string::npos) continue;
      const std::size_t begin = at + marker.size();
      std::size_t end = begin;
      while (end < line.size() && isIdChar(line[end])) ++end;
      // A sentence's full stop is no part of the identifier.
      while (end > begin && line[end - 1] == '.') --end;
      if (end > begin) return line.substr(begin, end - begin);
    }
  }
  return std::nullopt;
}

}  // namespace quillo
