#include "identifier/core/RecursiveLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace soniqa {
namespace {

TEST(RecursiveLock, OwnerTakesItAgainWithoutBlocking) {
  RecursiveLock lock;
  lock.lock(1);
  lock.lock(1);  // would deadlock on a plain mutex
  {
    RecursiveLockHolder nested(lock);
  }
  lock.unlock(1);
  lock.unlock(1);
  // Free again: another thread can take it.
  std::thread other([&] {
    lock.lock(1);
    lock.unlock(1);
  });
  other.join();
}

// Another thread gets the lock only after as many unlocks as locks: what the owner writes between
// its unlocks is what the other thread sees. (A lock freed too early lets it read the old value, which
// ThreadSanitizer also reports as a race.)
TEST(RecursiveLock, FreeOnlyAfterAsManyUnlocksAsLocks) {
  struct Case {
    const char* name;
    int lockCalls;  // lock(1) this many times ...
    int lockDepth;  // ... or, when 0, once with this depth
  };
  for (const Case& c : {Case{"three single locks", 3, 0}, Case{"one lock of depth 3", 0, 3}}) {
    SCOPED_TRACE(c.name);
    RecursiveLock lock;
    int value = 0;
    if (c.lockCalls) {
      for (int i = 0; i < c.lockCalls; ++i) lock.lock(1);
    } else {
      lock.lock(c.lockDepth);
    }
    std::atomic<bool> started{false};
    int seen = -1;
    std::thread other([&] {
      started = true;
      lock.lock(1);
      seen = value;
      lock.unlock(1);
    });
    while (!started) std::this_thread::yield();
    for (int step = 1; step <= 3; ++step) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // give a wrongly freed lock a chance
      value = step;
      lock.unlock(1);
    }
    other.join();
    EXPECT_EQ(seen, 3);
  }
}

TEST(RecursiveLock, ZeroCountDoesNothing) {
  RecursiveLock lock;
  lock.lock(0);  // not taken: another thread gets it at once
  std::thread other([&] {
    lock.lock(1);
    lock.unlock(1);
  });
  other.join();
  lock.lock(1);
  lock.unlock(0);  // still held
  int value = 0;
  std::thread waiter([&] {
    lock.lock(1);
    EXPECT_EQ(value, 1);
    lock.unlock(1);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  value = 1;
  lock.unlock(1);
  waiter.join();
}

TEST(RecursiveLock, ExcludesOtherThreads) {
  RecursiveLock lock;
  long counter = 0;  // plain on purpose: only the lock protects it
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        RecursiveLockHolder outer(lock);
        RecursiveLockHolder inner(lock);
        counter += 1;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, 8000);
}

TEST(RecursiveLock, WorksWithStandardGuards) {
  RecursiveLock lock;
  std::lock_guard<RecursiveLock> outer(lock);
  std::lock_guard<RecursiveLock> inner(lock);
  SUCCEED();
}

}  // namespace
}  // namespace soniqa
