/*
 * Counts live components under one mutex, creating the shared socket stack with the first and
 * destroying it with the last. Status notices turn a status into its fixed message text and format
 * it with the given arguments. Work is tracked per mode by a depth counter: nested starts only
 * deepen it, so handlers see one begin, running totals and one end for each outermost span.
 */
#include "net/component.h"

#include <memory>
#include <mutex>

#include "util/messages.h"
#include "util/strings.h"

namespace quillo {
namespace {

// The socket stack and the count of live components, changed together.
struct StackState {
  std::mutex lock;
  int users = 0;
  std::unique_ptr<SocketStack> stack;
};

StackState& SharedStack() {
  static StackState state;
  return state;
}

// hsStatusText, and any value not listed, takes the generic text.
std::string_view StatusFormat(Status status) {
  switch (status) {
    case Status::hsResolving:
      return msg::kStatusResolving;
    case Status::hsConnecting:
      return msg::kStatusConnecting;
    case Status::hsConnected:
      return msg::kStatusConnected;
    case Status::hsDisconnecting:
      return msg::kStatusDisconnecting;
    case Status::hsDisconnected:
      return msg::kStatusDisconnected;
    case Status::hsStatusText:
      break;
  }
  return msg::kStatusText;
}

}  // namespace

Component::Component() {
  StackState& state = SharedStack();
  std::lock_guard<std::mutex> guard(state.lock);
  if (state.users == 0) state.stack = std::make_unique<SocketStack>();
  ++state.users;
}

Component::~Component() {
  StackState& state = SharedStack();
  std::lock_guard<std::mutex> guard(state.lock);
  if (--state.users == 0) state.stack.reset();
}

SocketStack* Component::ActiveStack() {
  return SharedStack().stack.get();
}

int Component::StackUsers() {
  StackState& state = SharedStack();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.users;
}

void Component::NotifyStatus(Status status, std::initializer_list<std::string_view> args) {
  if (!onStatus_) return;
  // With no arguments a "%s" gives an empty text.
  std::string text = FormatText(StatusFormat(status), args);
  onStatus_(*this, status, text);
}

void Component::StartWork(WorkMode mode, int64_t workCountMax) {
  WorkRecord& record = Record(mode);
  // Only the first start of a mode sets the expected count and resets the done count:
  // StartWork(100) then StartWork(50) keeps 100.
  if (++record.workDepth != 1) return;
  record.workExpected = workCountMax;
  record.workDone = 0;
  if (onWorkBegin_) onWorkBegin_(*this, mode, workCountMax);
}

void Component::AddWork(WorkMode mode, int64_t workCount) {
  WorkRecord& record = Record(mode);
  if (record.workDepth <= 0) return;
  record.workDone += workCount;
  if (onWork_) onWork_(*this, mode, record.workDone);
}

void Component::FinishWork(WorkMode mode) {
  WorkRecord& record = Record(mode);
  // The depth is compared before it drops, so only the finish that takes it from 1 to 0 is the
  // outermost.
  bool outermost = record.workDepth-- == 1;
  if (outermost && onWorkEnd_) onWorkEnd_(*this, mode);
}

// Stack() holds here because this component's existence keeps the stack alive.
std::string Component::LocalHostName() const {
  return Stack().LocalHostName();
}

}  // namespace quillo
