/*
 * Runs a one-connection loopback server on its own thread that plays a script of PeerSteps: it
 * accepts a single client, reads CRLF lines for expect steps, writes send steps whole or in paced
 * pieces, and can close or stall. Every byte read goes both to inbox_, for the script, and to
 * received_, for the test; received_, failures_ and finished_ are shared under mutex_. Start or
 * StartOn once; Stop then joins the thread and collects what is left before closing both sockets.
 */
#include "support/scripted_peer.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace quillo::test {

PeerStep Expect(std::string_view line) {
  // Steps are built as {action, text, pieces, pause}; no pieces means one write of the whole text.
  return {PeerStep::Action::kExpectLine, std::string(line), {}, {}};
}

PeerStep ExpectAnyLine() {
  return {PeerStep::Action::kExpectAnyLine, {}, {}, {}};
}

PeerStep ExpectLinesUntil(std::string_view line) {
  return {PeerStep::Action::kExpectLinesUntil, std::string(line), {}, {}};
}

PeerStep Send(std::string_view bytes) {
  return {PeerStep::Action::kSend, std::string(bytes), {}, {}};
}

PeerStep SendLine(std::string_view line) {
  return Send(std::string(line) + "\r\n");
}

PeerStep SendInPieces(std::string_view bytes, std::vector<std::size_t> pieces,
                      std::chrono::milliseconds pause) {
  return {PeerStep::Action::kSend, std::string(bytes), std::move(pieces), pause};
}

PeerStep SendBlankLines(int count) {
  // Example: count 2 gives "\r\n\r\n"; a count of 0 or less gives an empty send, which Play ends
  // without writing.
  std::string lines;
  for (int i = 0; i < count; ++i) lines += "\r\n";
  return Send(lines);
}

PeerStep CloseConnection() {
  return {PeerStep::Action::kClose, {}, {}, {}};
}

PeerStep Stall() {
  return {PeerStep::Action::kStall, {}, {}, {}};
}

ScriptedPeer::ScriptedPeer(std::vector<PeerStep> script) : script_(std::move(script)) {}

ScriptedPeer::~ScriptedPeer() {
  Stop();
}

void ScriptedPeer::Start(LoopbackFamily family) {
  // stop_ is made on the first start and never cleared, so a stopped peer cannot be started again
  // either.
  if (stop_) throw std::logic_error("a ScriptedPeer starts only once");
  stop_ = std::make_unique<StopSignal>();
  // Backlog 1: the script serves a single client.
  listener_ = ListenOnLoopback(1, port_, family);
  host_ = family == LoopbackFamily::kIpv6 ? "::1" : kHost;
  thread_ = std::thread([this] { Run(); });
}

void ScriptedPeer::StartOn(int port) {
  if (stop_) throw std::logic_error("a ScriptedPeer starts only once");
  stop_ = std::make_unique<StopSignal>();
  // This form listens on IPv4 only.
  listener_ = ListenOnLoopbackPort(1, port);
  port_ = port;
  host_ = kHost;
  thread_ = std::thread([this] { Run(); });
}

void ScriptedPeer::Stop() {
  // Not joinable means never started or already stopped, so the destructor can call this after an
  // explicit Stop.
  if (!thread_.joinable()) return;
  stop_->Set();
  // Joining first matters: client_ and inbox_ belong to the peer thread until it ends.
  thread_.join();
  // Bytes the client sent after the script stopped reading still reach Received().
  DrainAvailable();
  client_.Close();
  listener_.Close();
}

bool ScriptedPeer::WaitFinished(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  // False when the limit passes before finished_ is set.
  return finishedChanged_.wait_for(lock, limit, [this] { return finished_; });
}

std::string ScriptedPeer::Received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // A copy, because the peer thread may still be appending.
  return received_;
}

std::vector<std::string> ScriptedPeer::Failures() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failures_;
}

void ScriptedPeer::AddFailure(std::string text) {
  std::lock_guard<std::mutex> lock(mutex_);
  failures_.push_back(std::move(text));
}

void ScriptedPeer::MarkFinished() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
  }
  finishedChanged_.notify_all();
}

void ScriptedPeer::Run() {
  // A stop before any client connects ends the run without a failure.
  if (WaitReadable(listener_.Get(), *stop_) != WaitResult::kReady) return MarkFinished();
  client_ = AcceptConnection(listener_.Get());
  if (!client_.Valid()) {
    AddFailure("accept failed");
    return MarkFinished();
  }
  for (std::size_t i = 0; i < script_.size(); ++i) {
    // A step returning false ends the script: a failure, a close, a stall or a stop.
    if (!Play(i, script_[i])) return MarkFinished();
  }
  MarkFinished();
  // Past the script, keep recording what the client sends until it closes.
  while (ReadBlock(-1)) {
  }
}

bool ScriptedPeer::Play(std::size_t index, const PeerStep& step) {
  const std::string where = "step " + std::to_string(index) + ": ";
  switch (step.action) {
    case PeerStep::Action::kExpectLine:
    case PeerStep::Action::kExpectAnyLine:
    case PeerStep::Action::kExpectLinesUntil: {
      // Lines are compared with their CRLF, since ReadLine keeps the newline.
      const std::string wanted = step.text + "\r\n";
      for (;;) {
        std::optional<std::string> line = ReadLine();
        if (!line) {
          AddFailure(where + "connection ended before a line arrived");
          return false;
        }
        // ExpectLinesUntil skips lines that differ and keeps reading until the wanted one or the
        // end.
        if (step.action == PeerStep::Action::kExpectAnyLine || *line == wanted) return true;
        if (step.action == PeerStep::Action::kExpectLine) {
          AddFailure(where + "expected \"" + step.text + "\\r\\n\", got \"" + *line + "\"");
          ShutdownAndClose(client_);
          return false;
        }
      }
    }
    case PeerStep::Action::kSend: {
      std::string_view rest = step.text;
      // Pieces are written first, then whatever is left in one write: "250 OK\r\n" with pieces
      // {3,2} goes out as "250", pause, " O", pause, "K\r\n".
      for (std::size_t k = 0; k <= step.pieces.size() && !rest.empty(); ++k) {
        // A stop during the pause ends the script with no failure recorded.
        if (k > 0 && !PauseFor(step.pause)) return false;
        std::size_t size =
            k < step.pieces.size() ? std::min(step.pieces[k], rest.size()) : rest.size();
        if (!WriteAll(rest.substr(0, size))) {
          AddFailure(where + "send failed");
          return false;
        }
        rest.remove_prefix(size);
      }
      return true;
    }
    case PeerStep::Action::kClose:
      // Unread bytes would turn the close into a reset.
      DrainAvailable();
      ShutdownAndClose(client_);
      return false;
    case PeerStep::Action::kStall:
      // A stall counts as finished at once; the connection stays open and unread until Stop.
      MarkFinished();
      // Waits on the stop's own descriptor, so only Stop ends it.
      WaitReadable(stop_->Fd(), *stop_);
      return false;
  }
  return false;
}

std::optional<std::string> ScriptedPeer::ReadLine() {
  for (;;) {
    std::size_t end = inbox_.find('\n');
    if (end != std::string::npos) {
      // The line keeps its "\n" and any "\r"; bytes after it stay in inbox_ for the next step.
      std::string line = inbox_.substr(0, end + 1);
      inbox_.erase(0, end + 1);
      return line;
    }
    // Blocks until more bytes arrive, the client closes, or a stop leaves nothing to read.
    if (!ReadBlock(-1)) return std::nullopt;
  }
}

bool ScriptedPeer::ReadBlock(int timeoutMs) {
  for (;;) {
    if (!client_.Valid()) return false;
    const WaitResult waited = WaitReadable(client_.Get(), *stop_, timeoutMs);
    if (waited == WaitResult::kTimedOut) return false;
    // Stop ends the waiting, not the reading: what the client sent before
    // it still meets the script, however late this thread got to run.
    char block[4096];
    std::ptrdiff_t n = ReadSome(client_.Get(), block, sizeof block);
    // After a stop, reading goes on while bytes remain, and the first empty read ends it.
    if (n < 0 && waited == WaitResult::kStopped) return false;
    if (n < 0) continue;  // woken without data
    // 0 is the client's close or a failed read.
    if (n == 0) return false;
    Record(block, static_cast<std::size_t>(n));
    return true;
  }
}

void ScriptedPeer::Record(const char* block, std::size_t size) {
  // inbox_ is used only by the peer thread, or by Stop after the join, so it takes no lock;
  // received_ is read from the test thread.
  inbox_.append(block, size);
  std::lock_guard<std::mutex> lock(mutex_);
  received_.append(block, size);
}

void ScriptedPeer::DrainAvailable() {
  char block[4096];
  std::ptrdiff_t n;
  // Never waits: stops at the first read that returns 0 or -1.
  while (client_.Valid() && (n = ReadSome(client_.Get(), block, sizeof block)) > 0) {
    Record(block, static_cast<std::size_t>(n));
  }
}

bool ScriptedPeer::WriteAll(std::string_view bytes) {
  while (!bytes.empty()) {
    // The wait has no limit, so only a stop makes it not ready.
    if (WaitWritable(client_.Get(), *stop_) != WaitResult::kReady) return false;
    std::ptrdiff_t n = WriteSome(client_.Get(), bytes.data(), bytes.size());
    if (n < 0) return false;  // the client has gone
    // A count of 0 means nothing fits yet; the loop then waits for room again.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool ScriptedPeer::PauseFor(std::chrono::milliseconds pause) {
  // Waiting on the stop descriptor makes a sleep that Stop can cut short; a timeout means the
  // pause ran its full length.
  return WaitReadable(stop_->Fd(), *stop_, static_cast<int>(pause.count())) ==
         WaitResult::kTimedOut;
}

}  // namespace quillo::test
