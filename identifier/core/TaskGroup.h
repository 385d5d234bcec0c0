// Short-lived worker threads that the controller cancels as a group and that shutdown waits for.
// Cancellation is cooperative: a task polls the CancelToken it is handed; nothing stops a thread from
// outside.
#pragma once

#include <pthread.h>

#include <set>

namespace soniqa {

// One per running task, owned by the task's thread. Cancelled once cancel() was called at least once.
class CancelToken {
 public:
  CancelToken();
  ~CancelToken();
  CancelToken(const CancelToken&) = delete;
  CancelToken& operator=(const CancelToken&) = delete;

  bool isCancelled();
  void cancel();

 private:
  pthread_mutex_t mutex_;
  bool mutexCreated_ = false;
  int count_ = 0;
};

// The work a task does: function(argument, token), where token is the task thread's own token.
using TaskFunction = void (*)(void* argument, CancelToken& token);

class TaskGroup {
 public:
  TaskGroup();
  // Cancels every running task and waits until all of them have returned.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Runs function(argument, token) on a new detached thread. Returns 0, or -1 when the thread could
  // not be created (nothing runs then). A cancelAll or waitAll called after start returned always
  // sees the task.
  int start(TaskFunction function, void* argument);
  // Raises the token of every task running now; returns at once.
  void cancelAll();
  // Blocks until every started task has returned from its function.
  void waitAll();

 private:
  struct StartRecord;
  static void* threadBody(void* record);
  void registerTask(CancelToken* token);
  void unregisterTask(CancelToken* token);
  // Overridable thread creation, so that a failing pthread_create can be exercised.
  friend struct TaskGroupTestAccess;
  int (*createThread_)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) = pthread_create;

  pthread_mutex_t mutex_;
  bool mutexCreated_ = false;
  pthread_cond_t idle_;
  bool idleCreated_ = false;
  std::set<CancelToken*> running_;  // ordered by the tokens' addresses
  int count_ = 0;
};

}  // namespace soniqa
