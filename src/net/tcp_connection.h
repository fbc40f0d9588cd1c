// The byte and line channel over one connection, and the numbered
// command/reply exchange on top of it. The transport is an IOHandler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/buffers.h"
#include "net/component.h"
#include "net/io_handler.h"
#include "net/reply.h"
#include "util/line_list.h"
#include "util/stream.h"

namespace quillo {

// What ReadLine does with a line longer than MaxLineLength.
enum class MaxLineAction { maException, maSplit };

// Reply codes a caller accepts; an empty set accepts any code.
using ReplyCodes = std::span<const int16_t>;

// The most lines one reply may have, so an endless reply cannot exhaust memory.
inline constexpr std::size_t kMaxReplyLines = 1000;

class TcpConnection : public Component {
 public:
  using DisconnectedEvent = std::function<void(TcpConnection& sender)>;

  static constexpr int kDefaultMaxLineLength = 16384;
  static constexpr int kDefaultBufferSize = 32768;
  static constexpr int32_t kUnlimitedTries = 2147483647;

  TcpConnection();
  // Frees an owned I/O handler, which closes its socket; a handler the
  // caller owns stays open.
  ~TcpConnection() override;

  // --- Transport ---
  // Installs a handler the caller owns and keeps alive while installed (null
  // removes it). An owned previous handler is freed first.
  void SetIOHandler(IOHandler* handler);
  // Installs a handler the connection owns and frees on Disconnect.
  void SetIOHandler(std::unique_ptr<IOHandler> handler);
  IOHandler* GetIOHandler() const { return ioHandler_; }
  bool OwnsIOHandler() const { return ownedIOHandler_ != nullptr; }

  // --- Reading. Each wait for data is limited by ReadTimeout. ---
  // One line without its LF and without one CR before it. Throws ReadTimeout,
  // MaxLineLengthExceeded (maException), ConnectionClosedGracefully when more
  // data is needed after the peer has closed, NotConnected, SocketError. An
  // empty result with LastLineCutOff means the peer closed mid-line.
  std::string ReadLine();
  // ReadLine until a line is non-blank after trimming bytes 0 to 32 from both
  // ends, at most tries times (at least once); returns the last trimmed line.
  std::string ReadNonBlankLine(int32_t tries = kUnlimitedTries);
  // Exactly count bytes; throws as ReadLine.
  void ReadBytes(void* buffer, std::size_t count);
  // Waits for data (timeoutMs -1: ReadTimeout) and appends one receive to the
  // pending input. Returns the count, 0 when the peer has closed with bytes
  // still pending (or not connected without raising), -1 on a time-out
  // without raising.
  std::ptrdiff_t FillInputBuffer(bool raiseIfDisconnected, int timeoutMs, bool raiseOnTimeout);
  // One receive if connected, then everything pending.
  std::string TakeAvailable();
  // Everything until the peer closes.
  std::string ReadToEnd();

  // --- Writing. Every write has been handed to the transport on return. ---
  // The one path of every byte written. Throws ConnectionClosedGracefully when
  // the peer is known to have closed, NotConnected, ClosedSocket, SocketError
  // (10053, 10054 and 10058 close the socket first). A caller that has
  // already reported the bytes as write work passes reportWork false.
  void WriteBytes(std::string_view bytes, bool reportWork = true);
  // Sends nothing for an empty text.
  void WriteText(std::string_view text);
  // The text followed by CR LF, in one send.
  void WriteLine(std::string_view text);
  // Each line with WriteLine, after the count as WriteInt32 when writeCount.
  void WriteLines(const std::vector<std::string>& lines, bool writeCount = false);
  void WriteLines(const LineList& lines, bool writeCount = false);
  // Four bytes, in network byte order when convert.
  void WriteInt32(int32_t value, bool convert = true);
  // The stream from its start (or its position) to its end (or size bytes
  // when size is not 0), in SendBufferSize chunks; throws NoDataToRead when
  // the stream ends early.
  void WriteFromStream(Stream& stream, bool fromStart = true, bool writeCount = false,
                       int64_t size = 0);
  // The whole file; returns its size. Throws FileNotFound, FileOpenError.
  int64_t WriteFromFile(const std::string& path);

  // --- State ---
  // True while a handler is installed and its transport open; notices a
  // peer's close first.
  virtual bool Connected();
  // After the peer has closed: drops the socket and reports hsDisconnected and
  // OnDisconnected once. With raise, throws ConnectionClosedGracefully when
  // disconnected and nothing is pending (or ignorePendingInput).
  virtual void DetectDisconnect(bool raise, bool ignorePendingInput);
  // Closes the transport without notifications.
  virtual void DropSocket();
  // Reports hsDisconnecting, closes, frees an owned handler, then reports
  // OnDisconnected and hsDisconnected. Sends nothing to the peer.
  virtual void Disconnect();
  // Empties the pending input and forgets a peer's close.
  virtual void ResetState();

  // --- Replies ---
  // Reads one complete reply into LastReply without checking it. Throws
  // MaxLineLengthExceeded (msg::kReplyTooManyLines) before line 1001, and
  // whatever ReadLine throws; LastReply then keeps the previous reply.
  void ReceiveReply();
  // ReceiveReply, then CheckReply; throws ReplyError.
  virtual int16_t ReadReply(ReplyCodes accepted);
  int16_t ReadReply(std::initializer_list<int16_t> accepted) {
    return ReadReply(ReplyCodes(accepted.begin(), accepted.size()));
  }
  // The code when accepted is empty or holds it; else RaiseReplyError.
  virtual int16_t CheckReply(int16_t code, ReplyCodes accepted);
  // Throws ReplyError with LastReply's code and its lines, each ended by CR LF.
  virtual void RaiseReplyError();
  // WriteLine of the command, then ReadReply.
  virtual int16_t SendCommand(std::string_view command, ReplyCodes accepted);
  int16_t SendCommand(std::string_view command, std::initializer_list<int16_t> accepted) {
    return SendCommand(command, ReplyCodes(accepted.begin(), accepted.size()));
  }
  // One accepted code; -1 accepts any reply.
  int16_t SendCommand(std::string_view command, int16_t code);
  Reply& LastReply() { return lastReply_; }
  const Reply& LastReply() const { return lastReply_; }

  // --- Properties ---
  // Longest line ReadLine accepts, the CR before the LF counted; 0: no limit.
  int MaxLineLength() const { return maxLineLength_; }
  void SetMaxLineLength(int length) { maxLineLength_ = length; }
  MaxLineAction GetMaxLineAction() const { return maxLineAction_; }
  void SetMaxLineAction(MaxLineAction action) { maxLineAction_ = action; }
  // The last ReadLine returned the first MaxLineLength bytes of a longer line.
  bool LastLineSplit() const { return lastLineSplit_; }
  // The last ReadLine returned empty because the peer closed mid-line.
  bool LastLineCutOff() const { return lastLineCutOff_; }
  // Limit in milliseconds of each wait for data; 0: no limit.
  int GetReadTimeout() const { return readTimeout_; }
  void SetReadTimeout(int timeoutMs) { readTimeout_ = timeoutMs; }
  // Largest block asked of one receive.
  int RecvBufferSize() const { return recvBufferSize_; }
  void SetRecvBufferSize(int size) { recvBufferSize_ = size; }
  // Chunk size of WriteFromStream.
  int SendBufferSize() const { return sendBufferSize_; }
  void SetSendBufferSize(int size) { sendBufferSize_ = size; }
  // Clears bit 7 of every received byte.
  bool ASCIIFilter() const { return asciiFilter_; }
  void SetASCIIFilter(bool filter) { asciiFilter_ = filter; }
  const DisconnectedEvent& OnDisconnected() const { return onDisconnected_; }
  void SetOnDisconnected(DisconnectedEvent handler) { onDisconnected_ = std::move(handler); }
  // A receive returned 0 or the socket was dropped.
  bool PeerClosed() const { return peerClosed_; }
  // Bytes received and not yet handed out.
  const ManagedBuffer& PendingInput() const { return pendingInput_; }

 private:
  friend class IOHandler;
  // The handler is being destroyed elsewhere.
  void ForgetIOHandler(IOHandler& handler);
  void InstallIOHandler(IOHandler* handler, std::unique_ptr<IOHandler> owned);
  void DetachIOHandler();
  void FireDisconnected();
  // ReadLine's answer to a line longer than max bytes.
  std::string OverlongLine(std::size_t max);

  IOHandler* ioHandler_ = nullptr;
  std::unique_ptr<IOHandler> ownedIOHandler_;
  ManagedBuffer pendingInput_;
  std::string receiveScratch_;
  Reply lastReply_;
  DisconnectedEvent onDisconnected_;
  MaxLineAction maxLineAction_ = MaxLineAction::maException;
  int maxLineLength_ = kDefaultMaxLineLength;
  int readTimeout_ = 0;
  int recvBufferSize_ = kDefaultBufferSize;
  int sendBufferSize_ = kDefaultBufferSize;
  bool asciiFilter_ = false;
  bool peerClosed_ = false;
  bool lastLineSplit_ = false;
  bool lastLineCutOff_ = false;
};

}  // namespace quillo
