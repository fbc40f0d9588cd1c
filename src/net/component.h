// The base of every network component: status and work notifications, the
// local host name, and the tie between live components and the process-wide
// socket stack, which exists exactly while at least one component does.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "net/socket_stack.h"

namespace quillo {

enum class Status {
  hsResolving,
  hsConnecting,
  hsConnected,
  hsDisconnecting,
  hsDisconnected,
  hsStatusText
};

enum class WorkMode { wmRead, wmWrite };

class Component {
 public:
  using StatusEvent = std::function<void(Component& sender, Status status, std::string_view text)>;
  using WorkEvent = std::function<void(Component& sender, WorkMode mode, int64_t workCount)>;
  using WorkBeginEvent =
      std::function<void(Component& sender, WorkMode mode, int64_t workCountMax)>;
  using WorkEndEvent = std::function<void(Component& sender, WorkMode mode)>;

  // Counts this component as a stack user, creating the stack for the first.
  Component();
  // Frees the stack with the last component.
  virtual ~Component();
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  const StatusEvent& OnStatus() const { return onStatus_; }
  void SetOnStatus(StatusEvent handler) { onStatus_ = std::move(handler); }
  const WorkEvent& OnWork() const { return onWork_; }
  void SetOnWork(WorkEvent handler) { onWork_ = std::move(handler); }
  const WorkBeginEvent& OnWorkBegin() const { return onWorkBegin_; }
  void SetOnWorkBegin(WorkBeginEvent handler) { onWorkBegin_ = std::move(handler); }
  const WorkEndEvent& OnWorkEnd() const { return onWorkEnd_; }
  void SetOnWorkEnd(WorkEndEvent handler) { onWorkEnd_ = std::move(handler); }

  // Formats the status's fixed text with args and calls OnStatus; without a
  // handler nothing is formatted.
  void NotifyStatus(Status status, std::initializer_list<std::string_view> args = {});

  // Work spans of one mode nest: only the outermost start and finish reach
  // OnWorkBegin and OnWorkEnd, and counts accumulate across nested spans.
  virtual void StartWork(WorkMode mode, int64_t workCountMax);
  // Counts only inside a span of the same mode.
  virtual void AddWork(WorkMode mode, int64_t workCount);
  virtual void FinishWork(WorkMode mode);

  // The host's name, fetched anew on every call.
  std::string LocalHostName() const;

  // The process-wide socket stack; exists while any component does.
  static SocketStack* ActiveStack();
  // How many components are alive.
  static int StackUsers();

 protected:
  SocketStack& Stack() const { return *ActiveStack(); }

 private:
  struct WorkRecord {
    int64_t workDone = 0;
    int64_t workExpected = 0;
    int workDepth = 0;
  };
  WorkRecord& Record(WorkMode mode) { return work_[static_cast<std::size_t>(mode)]; }

  StatusEvent onStatus_;
  WorkEvent onWork_;
  WorkBeginEvent onWorkBegin_;
  WorkEndEvent onWorkEnd_;
  std::array<WorkRecord, 2> work_{};
};

// Opens a work span on construction and finishes it on every path. An
// exception from OnWorkEnd cannot leave a destructor and is dropped.
class WorkSpan {
 public:
  WorkSpan(Component& component, WorkMode mode, int64_t workCountMax)
      : component_(component), mode_(mode) {
    component_.StartWork(mode_, workCountMax);
  }
  ~WorkSpan() {
    try {
      component_.FinishWork(mode_);
    } catch (...) {
    }
  }
  WorkSpan(const WorkSpan&) = delete;
  WorkSpan& operator=(const WorkSpan&) = delete;

 private:
  Component& component_;
  WorkMode mode_;
};

}  // namespace quillo
