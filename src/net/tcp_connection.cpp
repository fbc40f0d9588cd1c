#include "net/tcp_connection.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "net/socket_error_table.h"
#include "util/errors.h"
#include "util/messages.h"
#include "util/strings.h"

namespace quillo {

TcpConnection::TcpConnection()
    : pendingInput_([this](SimpleBuffer&, std::size_t count) {
        AddWork(WorkMode::wmRead, static_cast<int64_t>(count));
      }) {}

TcpConnection::~TcpConnection() {
  DetachIOHandler();
}

void TcpConnection::SetIOHandler(IOHandler* handler) {
  InstallIOHandler(handler, nullptr);
}

void TcpConnection::SetIOHandler(std::unique_ptr<IOHandler> handler) {
  IOHandler* observed = handler.get();
  InstallIOHandler(observed, std::move(handler));
}

void TcpConnection::InstallIOHandler(IOHandler* handler, std::unique_ptr<IOHandler> owned) {
  DetachIOHandler();
  ioHandler_ = handler;
  ownedIOHandler_ = std::move(owned);
  if (ioHandler_ != nullptr) ioHandler_->user_ = this;
}

void TcpConnection::DetachIOHandler() {
  if (ioHandler_ != nullptr) ioHandler_->user_ = nullptr;
  ioHandler_ = nullptr;
  ownedIOHandler_.reset();
}

void TcpConnection::ForgetIOHandler(IOHandler& handler) {
  if (ioHandler_ == &handler) ioHandler_ = nullptr;
}

void TcpConnection::FireDisconnected() {
  if (onDisconnected_) onDisconnected_(*this);
}

// --- State ---

bool TcpConnection::Connected() {
  DetectDisconnect(false, false);
  return ioHandler_ != nullptr && ioHandler_->Connected();
}

void TcpConnection::DetectDisconnect(bool raise, bool ignorePendingInput) {
  if (ioHandler_ == nullptr) return;
  bool disconnected = true;
  if (peerClosed_) {
    if (ioHandler_->Connected()) {
      DropSocket();
      NotifyStatus(Status::hsDisconnected);
      FireDisconnected();
    }
  } else {
    disconnected = !ioHandler_->Connected();
  }
  if (disconnected && raise && (pendingInput_.Visible().empty() || ignorePendingInput)) {
    throw ConnectionClosedGracefully();
  }
}

void TcpConnection::DropSocket() {
  if (ioHandler_ == nullptr) return;
  peerClosed_ = true;
  ioHandler_->Close();
}

void TcpConnection::Disconnect() {
  NotifyStatus(Status::hsDisconnecting);
  DropSocket();
  if (OwnsIOHandler()) DetachIOHandler();
  FireDisconnected();
  NotifyStatus(Status::hsDisconnected);
}

void TcpConnection::ResetState() {
  pendingInput_.Clear();
  peerClosed_ = false;
}

// --- Reading ---

std::ptrdiff_t TcpConnection::FillInputBuffer(bool raiseIfDisconnected, int timeoutMs,
                                              bool raiseOnTimeout) {
  if (timeoutMs == -1) timeoutMs = readTimeout_ == 0 ? kNoTimeLimit : readTimeout_;
  DetectDisconnect(raiseIfDisconnected, false);
  if (!Connected()) {
    if (raiseIfDisconnected) throw NotConnected();
    return 0;
  }
  std::ptrdiff_t received = 0;
  do {
    if (!ioHandler_->WaitReadable(timeoutMs)) {
      if (raiseOnTimeout) throw ReadTimeout();
      return -1;
    }
    receiveScratch_.resize(static_cast<std::size_t>(std::max(recvBufferSize_, 1)));
    received = ioHandler_->ReceiveBytes(receiveScratch_.data(), receiveScratch_.size());
    peerClosed_ = received == 0;
    if (Stack().CheckResult(received, {kWsaShutdown, kWsaConnectionAborted})) {
      // The socket is gone; what already arrived stays readable.
      int number = Stack().LastSocketErrorNumber();
      DropSocket();
      if (pendingInput_.Visible().empty()) Stack().RaiseError(number);
      received = 0;
    }
    if (received > 0) {
      std::string_view block(receiveScratch_.data(), static_cast<std::size_t>(received));
      if (asciiFilter_) {
        for (std::size_t i = 0; i < block.size(); ++i) receiveScratch_[i] &= 0x7F;
      }
      pendingInput_.Append(block);
    }
    DetectDisconnect(raiseIfDisconnected, false);
  } while (received == 0 && Connected());
  return received;
}

std::string TcpConnection::OverlongLine(std::size_t max) {
  if (maxLineAction_ == MaxLineAction::maException) throw MaxLineLengthExceeded();
  lastLineSplit_ = true;
  return pendingInput_.Extract(max);
}

std::string TcpConnection::ReadLine() {
  lastLineSplit_ = false;
  lastLineCutOff_ = false;
  const auto max = static_cast<std::size_t>(std::max(maxLineLength_, 0));
  std::size_t found = std::string_view::npos;  // offset of the LF
  std::size_t scanned = 0;                     // pending bytes already searched
  for (;;) {
    std::string_view pending = pendingInput_.Visible();
    if (!pending.empty()) {
      found = pending.find('\n', scanned);
      scanned = pending.size();
    }
    if (found != std::string_view::npos) {
      // The bytes before the LF, a CR included, must fit within max.
      if (max != 0 && found > max) return OverlongLine(max);
      std::string line = pendingInput_.Extract(found + 1);
      line.pop_back();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (max != 0 && scanned > max) return OverlongLine(max);
    DetectDisconnect(true, true);
    if (FillInputBuffer(true, -1, true) == 0) {
      lastLineCutOff_ = true;
      return {};
    }
  }
}

std::string TcpConnection::ReadNonBlankLine(int32_t tries) {
  std::string line;
  int32_t done = 0;
  do {
    std::string raw = ReadLine();
    line = std::string(Trim(raw));
  } while (line.empty() && ++done < tries);
  return line;
}

void TcpConnection::ReadBytes(void* buffer, std::size_t count) {
  if (count == 0 || buffer == nullptr) return;
  while (pendingInput_.Visible().size() < count) {
    FillInputBuffer(true, -1, true);
    DetectDisconnect(true, true);
  }
  std::memcpy(buffer, pendingInput_.Visible().data(), count);
  pendingInput_.Remove(count);
}

std::string TcpConnection::TakeAvailable() {
  if (Connected()) FillInputBuffer(false, -1, true);
  return pendingInput_.Extract(pendingInput_.Visible().size());
}

std::string TcpConnection::ReadToEnd() {
  WorkSpan span(*this, WorkMode::wmRead, 0);
  std::string all;
  while (Connected()) all += TakeAvailable();
  return all;
}

// --- Writing ---

void TcpConnection::WriteBytes(std::string_view bytes, bool reportWork) {
  if (bytes.empty()) return;
  DetectDisconnect(true, true);
  if (!Connected()) throw NotConnected();
  std::size_t position = 0;
  while (position < bytes.size()) {
    std::ptrdiff_t sent = ioHandler_->SendBytes(bytes.data() + position, bytes.size() - position);
    peerClosed_ = sent == 0;
    DetectDisconnect(true, false);
    if (Stack().CheckResult(sent, {kWsaShutdown, kWsaConnectionAborted, kWsaConnectionReset})) {
      // Taken before closing, which could replace the thread's last error.
      int number = Stack().LastSocketErrorNumber();
      DropSocket();
      Stack().RaiseError(number);
    }
    if (reportWork) AddWork(WorkMode::wmWrite, sent);
    position += static_cast<std::size_t>(sent);
  }
}

void TcpConnection::WriteText(std::string_view text) {
  WriteBytes(text);
}

void TcpConnection::WriteLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 2);
  line.append(text).append("\r\n");
  WriteBytes(line);
}

void TcpConnection::WriteLines(const std::vector<std::string>& lines, bool writeCount) {
  if (writeCount) WriteInt32(static_cast<int32_t>(lines.size()));
  for (const std::string& line : lines) WriteLine(line);
}

void TcpConnection::WriteLines(const LineList& lines, bool writeCount) {
  if (writeCount) WriteInt32(static_cast<int32_t>(lines.Count()));
  for (std::string_view line : lines) WriteLine(line);
}

void TcpConnection::WriteInt32(int32_t value, bool convert) {
  auto bits = static_cast<uint32_t>(value);
  if (convert) {
    // Network byte order: most significant byte first.
    unsigned char bytes[4] = {
        static_cast<unsigned char>(bits >> 24), static_cast<unsigned char>(bits >> 16),
        static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)};
    std::memcpy(&bits, bytes, sizeof bits);
  }
  WriteBytes(std::string_view(reinterpret_cast<const char*>(&bits), sizeof bits));
}

void TcpConnection::WriteFromStream(Stream& stream, bool fromStart, bool writeCount, int64_t size) {
  if (fromStart) stream.SetPosition(0);
  int64_t position = stream.Position();
  const int64_t end = size == 0 ? stream.Size() : position + size;
  if (writeCount) WriteInt32(static_cast<int32_t>(end - position));
  WorkSpan span(*this, WorkMode::wmWrite, end - position);
  std::string chunk(static_cast<std::size_t>(std::max(sendBufferSize_, 1)), '\0');
  for (;;) {
    int64_t wanted = std::min<int64_t>(end - position, static_cast<int64_t>(chunk.size()));
    if (wanted <= 0) break;
    std::size_t got = stream.Read(chunk.data(), static_cast<std::size_t>(wanted));
    if (got == 0) throw NoDataToRead();
    WriteBytes(std::string_view(chunk.data(), got));
    position += static_cast<int64_t>(got);
  }
}

int64_t TcpConnection::WriteFromFile(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    throw FileNotFound(FormatText(msg::kFileNotFound, {path}));
  }
  FileStream file(path, FileStream::Mode::Read);
  WriteFromStream(file);
  return file.Size();
}

}  // namespace quillo
