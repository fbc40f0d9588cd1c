/*
 * Plays a script of peer steps on a ScriptedIOHandler: the constructor queues every send up to the
 * first close or stall as the handler's input and installs a release rule. For what the client has
 * written so far, the rule walks the script and tells the handler how many input bytes it may hand
 * out, and whether the script has run out. That walk counts any complete line as meeting an
 * expectation; Failures walks the script again afterwards and compares the written lines with the
 * expected texts. The rule captures this, so the handler must not outlive the script.
 */
#include "support/in_memory_script.h"

#include <cstddef>
#include <string_view>
#include <utility>

namespace quillo::test {

InMemoryScript::InMemoryScript(std::vector<PeerStep> script) : script_(std::move(script)) {
  for (const PeerStep& step : script_) {
    if (step.action == PeerStep::Action::kSend) io_.AddInput(step.text);
    if (step.action == PeerStep::Action::kStall) {
      io_.SetAtEnd(ScriptedIOHandler::AtEnd::kTimesOut);
      break;
    }
    // Sends after a close or stall are never queued, so the client never reads them.
    if (step.action == PeerStep::Action::kClose) break;
  }
  io_.SetReleaseRule([this](std::string_view written) { return ReleasedFor(written); });
}

// For example, with sends of 11 and 8 bytes around one expected line, nothing written gives {11,
// false}; once one line ending in CR LF is written, it gives {19, true}. A partial line with no CR
// LF holds back the next reply.
ScriptedIOHandler::Released InMemoryScript::ReleasedFor(std::string_view written) const {
  std::size_t bytes = 0;
  std::size_t at = 0;
  // Takes the next complete line the client wrote; false when there is none yet.
  auto takeLine = [&](std::string_view& line) {
    const std::size_t end = written.find("\r\n", at);
    if (end == std::string_view::npos) return false;
    line = written.substr(at, end - at);
    at = end + 2;
    return true;
  };
  for (const PeerStep& step : script_) {
    std::string_view line;
    switch (step.action) {
      case PeerStep::Action::kSend:
        bytes += step.text.size();
        break;
      case PeerStep::Action::kExpectLine:
      case PeerStep::Action::kExpectAnyLine:
        if (!takeLine(line)) return {bytes, false};
        break;
      // Consumes lines until one equals the step's text; running out of lines first holds back the
      // later replies.
      case PeerStep::Action::kExpectLinesUntil:
        do {
          if (!takeLine(line)) return {bytes, false};
        } while (line != step.text);
        break;
      case PeerStep::Action::kClose:
      case PeerStep::Action::kStall:
        return {bytes, true};
    }
  }
  return {bytes, true};
}

std::vector<std::string> InMemoryScript::Failures() const {
  std::vector<std::string> failures;
  const std::string_view written = io_.Written();
  std::size_t at = 0;
  // The next line the client wrote, with its CR LF; empty when there is none.
  auto nextLine = [&]() -> std::string_view {
    const std::size_t end = written.find("\r\n", at);
    // Lines keep their CR LF, so an empty line the client wrote is "\r\n" and not empty: empty
    // means only that no complete line is left.
    if (end == std::string_view::npos) return {};
    const std::string_view line = written.substr(at, end + 2 - at);
    at = end + 2;
    return line;
  };
  for (std::size_t index = 0; index < script_.size(); ++index) {
    const PeerStep& step = script_[index];
    // The CR LF is added because nextLine returns lines with theirs.
    const std::string wanted = step.text + "\r\n";
    const std::string where = "step " + std::to_string(index) + ": ";
    switch (step.action) {
      case PeerStep::Action::kExpectLine: {
        const std::string_view line = nextLine();
        if (line != wanted) {
          failures.push_back(where + "expected \"" + step.text + "\", got \"" + std::string(line) +
                             "\"");
        }
        break;
      }
      case PeerStep::Action::kExpectAnyLine:
        if (nextLine().empty()) failures.push_back(where + "expected a line, got none");
        break;
      case PeerStep::Action::kExpectLinesUntil: {
        std::string_view line;
        do {
          line = nextLine();
        } while (!line.empty() && line != wanted);
        if (line.empty()) failures.push_back(where + "no line \"" + step.text + "\"");
        break;
      }
      case PeerStep::Action::kSend:
        break;
      case PeerStep::Action::kClose:
      case PeerStep::Action::kStall:
        // A close or stall ends the walk; steps after it are not checked.
        index = script_.size();
        break;
    }
  }
  // Whatever is left, a partial line with no CR LF included, is reported as written beyond the
  // script.
  if (at < written.size()) {
    failures.push_back("written beyond the script: \"" + std::string(written.substr(at)) + "\"");
  }
  return failures;
}

}  // namespace quillo::test
