// The byte and line channel over one connection, and the numbered
// command/reply exchange on top of it. The transport is an IOHandler that
// the connection owns and can hand over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/buffers.h"
#include "net/component.h"
#include "net/io_handler.h"
#include "net/reply.h"
#include "util/byte_sink.h"
#include "util/line_list.h"
#include "util/stream.h"
#include "util/time_limit.h"

namespace quillo {

// What ReadLine does with a line longer than MaxLineLength.
enum class MaxLineAction { maException, maSplit };

// Reply codes a caller accepts.
using ReplyCodes = std::span<const int>;
// Accepts whatever reply arrives.
struct AnyReply {};
inline constexpr AnyReply kAnyReply{};

// The most lines one reply may have, blank lines before and between them
// counted, so an endless reply cannot exhaust memory or hold a core.
inline constexpr std::size_t kMaxReplyLines = 1000;
// The most bytes one reply may have, every line counted with its LF. A real
// reply is a few KiB at most; 4 MiB leaves room for any server yet keeps one
// reply well below the 16 MiB that kMaxReplyLines lines of the longest line
// ReadLine accepts by default would hold.
inline constexpr std::size_t kMaxReplyBytes = 4 * 1024 * 1024;

class TcpConnection : public Component, public ByteSink {
 public:
  using DisconnectedEvent = std::function<void(TcpConnection& sender)>;

  static constexpr int kDefaultMaxLineLength = 16384;
  static constexpr int kDefaultBufferSize = 32768;
  static constexpr int32_t kUnlimitedTries = 2147483647;

  TcpConnection();
  // Frees the transport, which closes it.
  ~TcpConnection() override;

  // --- Transport ---
  // Installs the transport; a previous one is freed, which closes it.
  void SetIOHandler(std::unique_ptr<IOHandler> handler);
  // Hands the transport over (null when there is none), so that a wrapping
  // handler can take over the open connection; pending input stays here.
  std::unique_ptr<IOHandler> ReleaseIOHandler();
  IOHandler* GetIOHandler() const { return ioHandler_.get(); }

  // --- Reading. ReadTimeout bounds each call as a whole: one deadline is
  // made when the call starts and every wait inside it gets what remains. ---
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
  // Waits for data and appends one receive to the pending input. Returns the
  // count, 0 when the peer has closed with bytes still pending. Throws
  // ReadTimeout, ConnectionClosedGracefully (closed, nothing pending),
  // NotConnected, SocketError.
  std::size_t FillInputBuffer();

  // --- Writing. Every write has been handed to the transport on return. ---
  // The one path of every byte written; counts as wmWrite work. WriteTimeout
  // bounds the whole call, however the transport takes the bytes. Throws
  // ConnectionClosedGracefully when the peer is known to have closed,
  // NotConnected, ClosedSocket, WriteTimeout and SocketError (10053, 10054
  // and 10058); these three close the socket first, since part of the bytes
  // may have gone and nothing can follow them.
  void WriteBytes(std::string_view bytes);
  void Write(std::string_view bytes) override { WriteBytes(bytes); }
  // Sends nothing for an empty text.
  void WriteText(std::string_view text) { WriteBytes(text); }
  // The text followed by CR LF, in one send.
  void WriteLine(std::string_view text);
  // Each line with WriteLine.
  void WriteLines(const std::vector<std::string>& lines);
  void WriteLines(const LineList& lines);
  // The stream from its position to its end, in SendBufferSize chunks.
  void WriteFromStream(Stream& stream);

  // --- State ---
  // True while a transport is installed and open; notices a peer's close first.
  bool Connected();
  // After the peer has closed: drops the socket and reports hsDisconnected
  // and OnDisconnected, once.
  void DetectDisconnect();
  // Whether bytes already received still count as something to read when
  // the connection is found closed.
  enum class IfPending { kStillReadable, kIgnored };
  // DetectDisconnect, then throws ConnectionClosedGracefully when the
  // connection is closed, unless input is pending and pending says kStillReadable.
  void CheckDisconnect(IfPending pending);
  // Closes the transport without notifications.
  void DropSocket();
  // Reports hsDisconnecting, closes and frees the transport, then reports
  // OnDisconnected and hsDisconnected. Sends nothing to the peer.
  void Disconnect();
  // Empties the pending input and forgets a peer's close.
  void ResetState();

  // --- Replies ---
  // Reads one complete reply into LastReply without checking it; blank lines
  // before and between its lines are skipped. ReadTimeout bounds the whole
  // reply. Throws MalformedReply for a line that is not a reply line (see
  // IsReplyLine), ReplyTooManyLines before line kMaxReplyLines + 1 and
  // ReplyTooLarge before byte kMaxReplyBytes + 1 (blank lines count towards
  // both), ReadTimeout and whatever ReadLine throws; LastReply then keeps the
  // previous reply.
  void ReceiveReply();
  // ReceiveReply, then CheckReply; throws ReplyError.
  int ReadReply(ReplyCodes accepted);
  int ReadReply(std::initializer_list<int> accepted) {
    return ReadReply(ReplyCodes(accepted.begin(), accepted.size()));
  }
  // ReceiveReply; any code is accepted and returned.
  int ReadReply(AnyReply);
  // The code when accepted holds it; else RaiseReplyError.
  int CheckReply(int code, ReplyCodes accepted);
  // Throws ReplyError with LastReply's code and its lines, each ended by CR LF.
  [[noreturn]] void RaiseReplyError();
  // WriteLine of the command, then ReadReply.
  int SendCommand(std::string_view command, ReplyCodes accepted);
  int SendCommand(std::string_view command, std::initializer_list<int> accepted) {
    return SendCommand(command, ReplyCodes(accepted.begin(), accepted.size()));
  }
  int SendCommand(std::string_view command, AnyReply);
  const Reply& LastReply() const { return lastReply_; }
  // Puts back a reply read earlier: after replies read in a row, the one
  // that refused is the one a caller reports.
  void RestoreLastReply(Reply reply) { lastReply_ = std::move(reply); }

  // --- Properties ---
  // Longest line ReadLine accepts, the CR before the LF counted; 0: no limit.
  int MaxLineLength() const { return maxLineLength_; }
  void SetMaxLineLength(int length) { maxLineLength_ = length; }
  void SetMaxLineAction(MaxLineAction action) { maxLineAction_ = action; }
  // The last ReadLine returned the first MaxLineLength bytes of a longer line.
  bool LastLineSplit() const { return lastLineSplit_; }
  // The last ReadLine returned empty because the peer closed mid-line.
  bool LastLineCutOff() const { return lastLineCutOff_; }
  // Limit of one reply, or of one read call outside a reply.
  TimeLimit GetReadTimeout() const { return readTimeout_; }
  void SetReadTimeout(TimeLimit limit) { readTimeout_ = limit; }
  // Limit of one write call (one command, one block of a message).
  TimeLimit GetWriteTimeout() const { return writeTimeout_; }
  void SetWriteTimeout(TimeLimit limit) { writeTimeout_ = limit; }
  // Largest block asked of one receive.
  void SetRecvBufferSize(int size) { recvBufferSize_ = size; }
  // Chunk size of WriteFromStream, and of the message data phase.
  int SendBufferSize() const { return sendBufferSize_; }
  void SetSendBufferSize(int size) { sendBufferSize_ = size; }
  // Clears bit 7 of every received byte.
  void SetASCIIFilter(bool filter) { asciiFilter_ = filter; }
  void SetOnDisconnected(DisconnectedEvent handler) { onDisconnected_ = std::move(handler); }
  // Bytes received and not yet handed out.
  const ManagedBuffer& PendingInput() const { return pendingInput_; }

 private:
  // What one read call may still spend: the time until its deadline and,
  // inside a reply, the bytes.
  struct ReadBudget {
    Deadline deadline;
    std::size_t bytesLeft = SIZE_MAX;
  };

  std::size_t FillInputBuffer(const Deadline& deadline);
  // ReadLine within budget, which it charges with the bytes it takes; throws
  // ReplyTooLarge rather than take more than bytesLeft.
  std::string ReadLine(ReadBudget& budget);
  // ReadLine's answer to a line longer than max bytes.
  std::string OverlongLine(std::size_t max, ReadBudget& budget);
  [[noreturn]] void RaiseReadTimeout() const;
  // Closes the transport, then throws WriteTimeout.
  [[noreturn]] void RaiseWriteTimeout();
  void FireDisconnected();

  std::unique_ptr<IOHandler> ioHandler_;
  ManagedBuffer pendingInput_;
  std::string receiveScratch_;
  Reply lastReply_;
  DisconnectedEvent onDisconnected_;
  MaxLineAction maxLineAction_ = MaxLineAction::maException;
  int maxLineLength_ = kDefaultMaxLineLength;
  TimeLimit readTimeout_ = kNoTimeLimit;
  TimeLimit writeTimeout_ = kNoTimeLimit;
  int recvBufferSize_ = kDefaultBufferSize;
  int sendBufferSize_ = kDefaultBufferSize;
  bool asciiFilter_ = false;
  bool peerClosed_ = false;
  bool lastLineSplit_ = false;
  bool lastLineCutOff_ = false;
};

}  // namespace quillo
