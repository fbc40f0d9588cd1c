/*
 * Checks three behaviours of Component: its work-progress callbacks, its status callback and the
 * shared SocketStack that components hold while they exist. The work test installs begin, work and
 * end handlers that append to a log, then drives nested spans of two modes and compares the log.
 * The status test sends notifications before and after a handler is set. The stack test counts
 * users through the static StackUsers and ActiveStack accessors.
 */
#include "net/component.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quillo {
namespace {

TEST(Component, NestedWorkSpansReportAsOneAndModesCountApart) {
  Component component;
  std::vector<std::string> log;
  component.SetOnWorkBegin(
      [&](Component&, WorkMode, int64_t max) { log.push_back("begin " + std::to_string(max)); });
  component.SetOnWork(
      [&](Component&, WorkMode, int64_t count) { log.push_back("work " + std::to_string(count)); });
  component.SetOnWorkEnd([&](Component&, WorkMode) { log.push_back("end"); });

  // No span of this mode is open yet, so no handler fires.
  component.AddWork(WorkMode::wmWrite, 5);  // outside a span: nothing
  component.StartWork(WorkMode::wmWrite, 0);
  // The inner StartWork is nested: it fires no begin, and its max of 7 is not reported, so the log
  // shows the outer "begin 0".
  component.StartWork(WorkMode::wmWrite, 7);
  // Work is reported as a running position, not per call.
  component.AddWork(WorkMode::wmWrite, 10);
  component.AddWork(WorkMode::wmRead, 3);  // the read record has no open span
  // This FinishWork closes only the inner span, so no "end" is logged yet.
  component.FinishWork(WorkMode::wmWrite);
  // Still inside the outer span: 10 + 2 gives "work 12".
  component.AddWork(WorkMode::wmWrite, 2);
  // Closing the outer span fires the single "end".
  component.FinishWork(WorkMode::wmWrite);
  // After the outer end, work is dropped again.
  component.AddWork(WorkMode::wmWrite, 1);
  EXPECT_EQ(log, (std::vector<std::string>{"begin 0", "work 10", "work 12", "end"}));
}

TEST(Component, StatusTextsAreFormattedOnlyForAHandler) {
  Component component;
  component.NotifyStatus(Status::hsResolving, {"host"});  // no handler: nothing happens
  std::vector<std::string> texts;
  component.SetOnStatus([&](Component& sender, Status, std::string_view text) {
    EXPECT_EQ(&sender, &component);
    texts.emplace_back(text);
  });
  component.NotifyStatus(Status::hsResolving, {"mail.example"});
  component.NotifyStatus(Status::hsConnecting, {"10.0.0.1"});
  component.NotifyStatus(Status::hsConnected, {"mail.example"});
  // A status-text notification with no arguments formats to the empty string, which still reaches
  // the handler.
  component.NotifyStatus(Status::hsStatusText);
  component.NotifyStatus(Status::hsDisconnecting);
  component.NotifyStatus(Status::hsDisconnected);
  EXPECT_EQ(texts,
            (std::vector<std::string>{"Resolving hostname mail.example.", "Connecting to 10.0.0.1.",
                                      "Connected.", "", "Disconnecting.", "Disconnected."}));
}

// The stack exists only while the user count is above zero, and the same instance is shared by
// every live component.
TEST(Component, SocketStackLivesExactlyWhileComponentsDo) {
  ASSERT_EQ(Component::StackUsers(), 0);
  EXPECT_EQ(Component::ActiveStack(), nullptr);
  auto first = std::make_unique<Component>();
  SocketStack* stack = Component::ActiveStack();
  ASSERT_NE(stack, nullptr);
  auto second = std::make_unique<Component>();
  EXPECT_EQ(Component::ActiveStack(), stack);
  EXPECT_EQ(Component::StackUsers(), 2);
  // One user remains, so the stack stays.
  first.reset();
  EXPECT_EQ(Component::ActiveStack(), stack);
  // The last user going destroys the stack.
  second.reset();
  EXPECT_EQ(Component::ActiveStack(), nullptr);
  EXPECT_EQ(Component::StackUsers(), 0);
  // A new component after that creates a fresh stack.
  Component third;
  EXPECT_NE(Component::ActiveStack(), nullptr);
  EXPECT_TRUE(SocketStack::LibraryStarted());
}

}  // namespace
}  // namespace quillo
