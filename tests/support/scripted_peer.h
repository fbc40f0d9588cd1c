// ScriptedPeer: a scripted SMTP-like server on 127.0.0.1 (or ::1) for tests. It
// accepts one connection and plays a table of steps on its own thread:
// expect client lines, send replies (whole or in pieces with pauses), send
// blank lines, close, or stall. It records every byte it receives, and a
// mismatch becomes an entry in Failures() rather than a crash.
//
//   ScriptedPeer peer({SendLine("220 ready"), Expect("EHLO me"), SendLine("250 ok")});
//   peer.Start();
//   ... connect to 127.0.0.1:peer.Port() and talk ...
//   peer.Stop();
//   EXPECT_TRUE(peer.Failures().empty());
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/loopback.h"

namespace quillo::test {

// One step of a peer's script; made with the functions below.
struct PeerStep {
  enum class Action { kExpectLine, kExpectAnyLine, kExpectLinesUntil, kSend, kClose, kStall };

  Action action = Action::kStall;
  // kExpectLine, kExpectLinesUntil: the line without CR LF. kSend: the bytes.
  std::string text;
  // kSend: sizes of the first pieces the bytes are written in; the rest
  // follows as one last piece.
  std::vector<std::size_t> pieces;
  // kSend: the pause before every piece after the first.
  std::chrono::milliseconds pause{0};
};

// Expects the client's next line to be exactly line followed by CR LF.
PeerStep Expect(std::string_view line);
// Takes the client's next line, whatever it is.
PeerStep ExpectAnyLine();
// Takes client lines up to and including one that is exactly line + CR LF
// (a data phase ending in "." for instance).
PeerStep ExpectLinesUntil(std::string_view line);
// Sends bytes as they are, in one write.
PeerStep Send(std::string_view bytes);
// Sends line followed by CR LF.
PeerStep SendLine(std::string_view line);
// Sends bytes in pieces of the given sizes, pausing before each later piece.
PeerStep SendInPieces(std::string_view bytes, std::vector<std::size_t> pieces,
                      std::chrono::milliseconds pause = std::chrono::milliseconds(0));
// Sends count empty lines (CR LF each).
PeerStep SendBlankLines(int count);
// Closes the connection gracefully (FIN), after reading what the client sent.
PeerStep CloseConnection();
// Stops answering and reading until the peer is stopped.
PeerStep Stall();

class ScriptedPeer {
 public:
  explicit ScriptedPeer(std::vector<PeerStep> script);
  // Stops the peer if the test has not.
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  // Listens on 127.0.0.1 (or ::1) at a free port and starts the thread, which
  // plays the script on the first connection; later connections are never
  // served. Call once. Throws std::runtime_error.
  void Start(LoopbackFamily family = LoopbackFamily::kIpv4);
  // Start on 127.0.0.1 at port, the port of a peer before it that has
  // stopped: a client's next connection to the same server.
  void StartOn(int port);
  int Port() const { return port_; }
  static constexpr const char* kHost = "127.0.0.1";
  // The address Start listens on: kHost or "::1".
  const char* Host() const { return host_; }

  // Waits until the script has ended: all steps played, a close, a mismatch,
  // or the client's close. False when limit passes first.
  bool WaitFinished(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Ends any wait or stall, joins the thread and closes the sockets. Lines
  // the client sent before still meet the script's expectations, and
  // whatever else it sent is recorded. Safe to call more than once.
  void Stop();

  // Every byte received from the client so far.
  std::string Received() const;
  // One text per mismatch or I/O failure, naming the step (counted from 0).
  std::vector<std::string> Failures() const;

 private:
  void Run();
  bool Play(std::size_t index, const PeerStep& step);
  // The next line with its CR LF; nothing after the client's close or Stop.
  std::optional<std::string> ReadLine();
  // Reads one block into inbox_; false at the client's close or on Stop.
  bool ReadBlock(int timeoutMs);
  // Appends a block that was read to inbox_ and received_.
  void Record(const char* block, std::size_t size);
  bool WriteAll(std::string_view bytes);
  bool PauseFor(std::chrono::milliseconds pause);
  // Reads, without waiting, what the client has already sent.
  void DrainAvailable();
  void AddFailure(std::string text);
  void MarkFinished();

  std::vector<PeerStep> script_;
  std::unique_ptr<StopSignal> stop_;
  Descriptor listener_;
  Descriptor client_;
  std::thread thread_;
  int port_ = 0;
  const char* host_ = kHost;
  std::string inbox_;  // read and not yet taken as a line

  mutable std::mutex mutex_;
  std::condition_variable finishedChanged_;
  bool finished_ = false;
  std::string received_;
  std::vector<std::string> failures_;
};

}  // namespace quillo::test
