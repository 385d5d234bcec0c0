#include "identifier/core/TaskGroup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace soniqa {

// Reaches the thread-creation hook, so that a failing pthread_create can be shown.
struct TaskGroupTestAccess {
  static void failThreadCreation(TaskGroup& group) {
    group.createThread_ = [](pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; };
  }
};

namespace {

// A gate the test opens; tasks wait at it.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int waiting = 0;

  void pass() {
    std::unique_lock<std::mutex> lock(mutex);
    ++waiting;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
  }
  void waitForWaiting(int count) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return waiting >= count; });
  }
  void openGate() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  }
};

struct Shared {
  Gate gate;
  std::atomic<int> returned{0};
  std::atomic<int> sawCancel{0};
  std::mutex tokensMutex;
  std::set<CancelToken*> tokens;
};

// Waits at the gate, notes whether it was cancelled meanwhile, then returns.
void gatedTask(void* argument, CancelToken& token) {
  auto* shared = static_cast<Shared*>(argument);
  {
    std::lock_guard<std::mutex> lock(shared->tokensMutex);
    shared->tokens.insert(&token);
  }
  shared->gate.pass();
  if (token.isCancelled()) shared->sawCancel++;
  std::this_thread::sleep_for(std::chrono::milliseconds(5));  // returns well after the gate opened
  shared->returned++;
}

// Runs until cancelled.
void untilCancelled(void* argument, CancelToken& token) {
  auto* shared = static_cast<Shared*>(argument);
  shared->gate.pass();
  while (!token.isCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  shared->sawCancel++;
  shared->returned++;
}

TEST(CancelToken, IsCancelledOnceCancelAtLeastOnce) {
  CancelToken token;
  EXPECT_FALSE(token.isCancelled());
  token.cancel();
  EXPECT_TRUE(token.isCancelled());
  token.cancel();
  EXPECT_TRUE(token.isCancelled());
}

TEST(TaskGroup, EmptyGroupCancelsNothingAndWaitsForNothing) {
  TaskGroup group;
  group.cancelAll();
  group.waitAll();  // must return at once; a hang fails the test by its time-out
  SUCCEED();
}

TEST(TaskGroup, WaitAllReturnsOnlyAfterEveryTaskReturned) {
  Shared shared;
  TaskGroup group;
  constexpr int kTasks = 4;
  for (int i = 0; i < kTasks; ++i) ASSERT_EQ(group.start(&gatedTask, &shared), 0);
  shared.gate.waitForWaiting(kTasks);
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    shared.gate.openGate();
  });
  group.waitAll();
  EXPECT_EQ(shared.returned.load(), kTasks);
  EXPECT_EQ(shared.sawCancel.load(), 0);
  opener.join();
  // Each task had a token of its own.
  EXPECT_EQ(shared.tokens.size(), size_t(kTasks));
}

TEST(TaskGroup, CancelAllRaisesEveryRunningTokenAndATaskStartedLaterIsNotCancelled) {
  Shared running;
  TaskGroup group;
  ASSERT_EQ(group.start(&untilCancelled, &running), 0);
  ASSERT_EQ(group.start(&untilCancelled, &running), 0);
  running.gate.waitForWaiting(2);
  running.gate.openGate();
  group.cancelAll();
  group.waitAll();
  EXPECT_EQ(running.sawCancel.load(), 2);

  Shared later;
  ASSERT_EQ(group.start(&gatedTask, &later), 0);
  later.gate.waitForWaiting(1);
  later.gate.openGate();
  group.waitAll();
  EXPECT_EQ(later.returned.load(), 1);
  EXPECT_EQ(later.sawCancel.load(), 0);
}

TEST(TaskGroup, CancelAllRightAfterStartReachesTheTask) {
  // The task is registered before its thread runs, so the cancel cannot slip past it.
  Shared shared;
  TaskGroup group;
  ASSERT_EQ(group.start(&gatedTask, &shared), 0);
  group.cancelAll();  // the thread may not even have begun
  shared.gate.openGate();
  group.waitAll();
  EXPECT_EQ(shared.sawCancel.load(), 1);
}

TEST(TaskGroup, DestructionCancelsAndWaits) {
  Shared shared;
  {
    TaskGroup group;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(group.start(&untilCancelled, &shared), 0);
    shared.gate.waitForWaiting(3);
    shared.gate.openGate();
  }
  EXPECT_EQ(shared.returned.load(), 3);
  EXPECT_EQ(shared.sawCancel.load(), 3);
}

TEST(TaskGroup, FailedThreadCreationReturnsMinusOneAndRunsNothing) {
  Shared shared;
  TaskGroup group;
  TaskGroupTestAccess::failThreadCreation(group);
  EXPECT_EQ(group.start(&gatedTask, &shared), -1);
  group.waitAll();  // the failed task was taken back out of the count
  EXPECT_EQ(shared.returned.load(), 0);
  EXPECT_TRUE(shared.tokens.empty());
}

TEST(TaskGroup, ManyShortTasksAllFinish) {
  std::atomic<int> done{0};
  TaskGroup group;
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(group.start([](void* argument, CancelToken&) { (*static_cast<std::atomic<int>*>(argument))++; }, &done), 0);
  }
  group.waitAll();
  EXPECT_EQ(done.load(), 64);
}

}  // namespace
}  // namespace soniqa
