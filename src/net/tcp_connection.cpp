/*
 * Moves bytes and lines over the owned IOHandler. FillInputBuffer appends each receive to
 * pendingInput_, and ReadLine, ReadNonBlankLine and ReadBytes take from there. Each public read
 * makes one Deadline shared by every inner wait, and ReadLine also charges a ReadBudget of bytes.
 * Every write here ends in WriteBytes. peerClosed_ is the shared close state: a zero receive or
 * DropSocket sets it, the disconnect checks read it, and ResetState clears it.
 */
#include "net/tcp_connection.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "net/socket_error_table.h"
#include "util/errors.h"
#include "util/strings.h"

namespace quillo {
namespace {

// Socket errors after which the socket is of no further use.
bool PeerGoneOnReceive(int number) {
  return number == kWsaShutdown || number == kWsaConnectionAborted;
}
bool PeerGoneOnSend(int number) {
  return PeerGoneOnReceive(number) || number == kWsaConnectionReset;
}

}  // namespace

TcpConnection::TcpConnection()
    : pendingInput_([this](SimpleBuffer&, std::size_t count) {
        AddWork(WorkMode::wmRead, static_cast<int64_t>(count));
      }) {}

TcpConnection::~TcpConnection() = default;

void TcpConnection::SetIOHandler(std::unique_ptr<IOHandler> handler) {
  ioHandler_ = std::move(handler);
}

std::unique_ptr<IOHandler> TcpConnection::ReleaseIOHandler() {
  return std::move(ioHandler_);
}

void TcpConnection::FireDisconnected() {
  if (onDisconnected_) onDisconnected_(*this);
}

// --- State ---

bool TcpConnection::Connected() {
  DetectDisconnect();
  return ioHandler_ != nullptr && ioHandler_->Connected();
}

void TcpConnection::DetectDisconnect() {
  if (ioHandler_ == nullptr || !peerClosed_ || !ioHandler_->Connected()) return;
  DropSocket();
  NotifyStatus(Status::hsDisconnected);
  FireDisconnected();
}

void TcpConnection::CheckDisconnect(IfPending pending) {
  if (ioHandler_ == nullptr) return;
  DetectDisconnect();
  // Closed by the peer or at the handler; with kStillReadable, pending bytes still let the caller
  // read what arrived before the close.
  const bool disconnected = peerClosed_ || !ioHandler_->Connected();
  if (disconnected && (pending == IfPending::kIgnored || pendingInput_.Visible().empty())) {
    throw ConnectionClosedGracefully();
  }
}

void TcpConnection::DropSocket() {
  if (ioHandler_ == nullptr) return;
  // Set first, so later checks see the connection as closed whatever the handler reports.
  peerClosed_ = true;
  ioHandler_->Close();
}

void TcpConnection::Disconnect() {
  NotifyStatus(Status::hsDisconnecting);
  DropSocket();
  ioHandler_.reset();
  FireDisconnected();
  NotifyStatus(Status::hsDisconnected);
}

void TcpConnection::ResetState() {
  pendingInput_.Clear();
  peerClosed_ = false;
}

// --- Reading ---

void TcpConnection::RaiseReadTimeout() const {
  throw ReadTimeout(readTimeout_.value_or(std::chrono::milliseconds(0)));
}

std::size_t TcpConnection::FillInputBuffer() {
  return FillInputBuffer(Deadline::After(readTimeout_));
}

std::size_t TcpConnection::FillInputBuffer(const Deadline& deadline) {
  CheckDisconnect(IfPending::kStillReadable);
  if (!Connected()) throw NotConnected();
  std::size_t received = 0;
  do {
    // Each wait gets only what is left of the call's single deadline; when it runs out,
    // ReadTimeout.
    if (!ioHandler_->WaitReadable(deadline.Remaining())) RaiseReadTimeout();
    // A zero or negative RecvBufferSize still gives a buffer of one byte.
    receiveScratch_.resize(static_cast<std::size_t>(std::max(recvBufferSize_, 1)));
    try {
      received = ioHandler_->ReceiveBytes(receiveScratch_.data(), receiveScratch_.size());
      peerClosed_ = received == 0;
    } catch (const SocketError& e) {
      if (!PeerGoneOnReceive(e.Number())) throw;
      // The socket is gone; what already arrived stays readable.
      DropSocket();
      // With nothing pending the error passes on; otherwise this call returns 0 and the pending
      // bytes are read first.
      if (pendingInput_.Visible().empty()) throw;
      received = 0;
    }
    if (received > 0) {
      if (asciiFilter_) {
        for (std::size_t i = 0; i < received; ++i) receiveScratch_[i] &= 0x7F;
      }
      pendingInput_.Append(std::string_view(receiveScratch_.data(), received));
    }
    CheckDisconnect(IfPending::kStillReadable);
  } while (received == 0 && Connected());
  return received;
}

namespace {

void Spend(std::size_t& bytesLeft, std::size_t count) {
  if (count > bytesLeft) throw ReplyTooLarge();
  bytesLeft -= count;
}

}  // namespace

std::string TcpConnection::OverlongLine(std::size_t max, ReadBudget& budget) {
  if (maxLineAction_ == MaxLineAction::maException) throw MaxLineLengthExceeded();
  Spend(budget.bytesLeft, max);
  lastLineSplit_ = true;
  // The first max bytes are returned; the rest of the line stays pending for the next ReadLine.
  return pendingInput_.Extract(max);
}

std::string TcpConnection::ReadLine() {
  ReadBudget budget{Deadline::After(readTimeout_)};
  return ReadLine(budget);
}

std::string TcpConnection::ReadLine(ReadBudget& budget) {
  lastLineSplit_ = false;
  lastLineCutOff_ = false;
  const auto max = static_cast<std::size_t>(std::max(maxLineLength_, 0));
  std::size_t found = std::string_view::npos;  // offset of the LF
  std::size_t scanned = 0;                     // pending bytes already searched
  for (;;) {
    std::string_view pending = pendingInput_.Visible();
    if (!pending.empty()) {
      found = pending.find('\n', scanned);
      // Only new bytes are searched: with 10 bytes scanned and 6 new, the search starts at offset
      // 10.
      scanned = pending.size();
    }
    if (found != std::string_view::npos) {
      // The bytes before the LF, a CR included, must fit within max.
      if (max != 0 && found > max) return OverlongLine(max, budget);
      Spend(budget.bytesLeft, found + 1);
      std::string line = pendingInput_.Extract(found + 1);
      line.pop_back();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    // No LF yet, but more than max bytes already pending, so the line cannot fit however it ends.
    if (max != 0 && scanned > max) return OverlongLine(max, budget);
    // Every pending byte belongs to this line, which with its LF would not fit.
    if (scanned >= budget.bytesLeft) throw ReplyTooLarge();
    // kIgnored: an unfinished line cannot be completed once the peer has closed, so pending bytes
    // do not stop the throw.
    CheckDisconnect(IfPending::kIgnored);
    if (FillInputBuffer(budget.deadline) == 0) {
      lastLineCutOff_ = true;
      return {};
    }
  }
}

std::string TcpConnection::ReadNonBlankLine(int32_t tries) {
  ReadBudget budget{Deadline::After(readTimeout_)};
  std::string line;
  int32_t done = 0;
  do {
    std::string raw = ReadLine(budget);
    line = std::string(Trim(raw));
  } while (line.empty() && ++done < tries);
  return line;
}

void TcpConnection::ReadBytes(void* buffer, std::size_t count) {
  if (count == 0 || buffer == nullptr) return;
  const Deadline deadline = Deadline::After(readTimeout_);
  while (pendingInput_.Visible().size() < count) {
    FillInputBuffer(deadline);
    // FillInputBuffer returns 0 on a close; this throws, since the missing bytes can never arrive.
    CheckDisconnect(IfPending::kIgnored);
  }
  std::memcpy(buffer, pendingInput_.Visible().data(), count);
  pendingInput_.Remove(count);
}

// --- Writing ---

void TcpConnection::RaiseWriteTimeout() {
  DropSocket();
  throw WriteTimeout(writeTimeout_.value_or(std::chrono::milliseconds(0)));
}

void TcpConnection::WriteBytes(std::string_view bytes) {
  if (bytes.empty()) return;
  CheckDisconnect(IfPending::kIgnored);
  if (!Connected()) throw NotConnected();
  // One deadline for the whole write: a peer that takes a few bytes now and
  // then must not stretch it.
  const Deadline deadline = Deadline::After(writeTimeout_);
  while (!bytes.empty()) {
    std::size_t sent = 0;
    try {
      sent = ioHandler_->SendBytes(bytes);
    } catch (const SocketError& e) {
      // The peer is gone and bytes may have been partly sent, so the socket cannot be used again.
      if (PeerGoneOnSend(e.Number())) DropSocket();
      throw;
    }
    if (sent == 0) {
      // The transport took nothing: wait for room within what remains, or time out if nothing
      // remains.
      if (deadline.Expired() || !ioHandler_->WaitWritable(deadline.Remaining())) {
        RaiseWriteTimeout();
      }
      continue;
    }
    AddWork(WorkMode::wmWrite, static_cast<int64_t>(sent));
    bytes.remove_prefix(sent);
    if (!bytes.empty() && deadline.Expired()) RaiseWriteTimeout();
  }
}

void TcpConnection::WriteLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 2);
  // Text and CR LF are joined, so the line goes out in one WriteBytes call.
  line.append(text).append("\r\n");
  WriteBytes(line);
}

void TcpConnection::WriteLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) WriteLine(line);
}

void TcpConnection::WriteLines(const LineList& lines) {
  for (std::string_view line : lines) WriteLine(line);
}

void TcpConnection::WriteFromStream(Stream& stream) {
  const int64_t total = stream.Size() - stream.Position();
  WorkSpan span(*this, WorkMode::wmWrite, total);
  std::string chunk(static_cast<std::size_t>(std::max(sendBufferSize_, 1)), '\0');
  // Reads until the stream yields 0 bytes; each chunk is written and counted by WriteBytes.
  for (std::size_t got; (got = stream.Read(chunk.data(), chunk.size())) > 0;) {
    WriteBytes(std::string_view(chunk.data(), got));
  }
}

}  // namespace quillo
