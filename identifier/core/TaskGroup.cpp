/*
 * Runs tasks on detached threads and counts them in and out, so that cancellation reaches the
 * running ones and a waiter learns when the last is done. start registers a task's token, and
 * threadBody runs the function and then unregisters it. The group's mutex guards both the token
 * set and the count, and as detached threads cannot be joined, waitAll relies on that count.
 */
#include "identifier/core/TaskGroup.h"

#include <new>

namespace soniqa {

// ---- CancelToken ---------------------------------------------------------------------------------

CancelToken::CancelToken() { mutexCreated_ = pthread_mutex_init(&mutex_, nullptr) == 0; }

CancelToken::~CancelToken() {
  if (mutexCreated_) pthread_mutex_destroy(&mutex_);
}

bool CancelToken::isCancelled() {
  pthread_mutex_lock(&mutex_);
  bool cancelled = count_ > 0;
  pthread_mutex_unlock(&mutex_);
  return cancelled;
}

void CancelToken::cancel() {
  pthread_mutex_lock(&mutex_);
  count_ += 1;
  pthread_mutex_unlock(&mutex_);
}

// ---- TaskGroup -----------------------------------------------------------------------------------

struct TaskGroup::StartRecord {
  // The record passes to the new thread, which frees it together with the token; start frees both
  // only when no thread was created.
  TaskGroup* group;
  TaskFunction function;
  void* argument;
  CancelToken* token;
};

TaskGroup::TaskGroup() {
  mutexCreated_ = pthread_mutex_init(&mutex_, nullptr) == 0;
  idleCreated_ = pthread_cond_init(&idle_, nullptr) == 0;
}

TaskGroup::~TaskGroup() {
  cancelAll();
  // Running tasks still need the mutex and the condition to unregister, so neither may be
  // destroyed before this returns.
  waitAll();
  if (idleCreated_) pthread_cond_destroy(&idle_);
  running_.clear();
  if (mutexCreated_) pthread_mutex_destroy(&mutex_);
}

void TaskGroup::registerTask(CancelToken* token) {
  pthread_mutex_lock(&mutex_);
  running_.insert(token);
  count_ += 1;
  pthread_mutex_unlock(&mutex_);
}

void TaskGroup::unregisterTask(CancelToken* token) {
  pthread_mutex_lock(&mutex_);
  running_.erase(token);
  count_ -= 1;
  if (count_ < 1) pthread_cond_broadcast(&idle_);
  // Nothing of the group may be touched after this unlock: a waiter may destroy it at once.
  pthread_mutex_unlock(&mutex_);
}

int TaskGroup::start(TaskFunction function, void* argument) {
  auto* record = new (std::nothrow) StartRecord{this, function, argument, nullptr};
  if (!record) return -1;
  record->token = new (std::nothrow) CancelToken();
  if (!record->token) {
    delete record;
    return -1;
  }
  // Registered before the thread exists, so a cancelAll or waitAll right after start sees the task.
  registerTask(record->token);

  pthread_attr_t attributes;
  bool attributesMade = pthread_attr_init(&attributes) == 0;
  if (attributesMade) pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int failed = attributesMade ? createThread_(&thread, &attributes, &TaskGroup::threadBody, record) : -1;
  if (attributesMade) pthread_attr_destroy(&attributes);
  if (failed != 0) {
    // Without this the count would never return to zero, and cancelAll would follow a pointer to
    // the deleted token.
    unregisterTask(record->token);
    delete record->token;
    delete record;
    return -1;
  }
  return 0;
}

void* TaskGroup::threadBody(void* opaque) {
  auto* record = static_cast<StartRecord*>(opaque);
  record->function(record->argument, *record->token);
  // The token leaves the set before it is deleted. The group may be gone once this returns, so the
  // lines after it use only the record and the token.
  record->group->unregisterTask(record->token);
  delete record->token;
  delete record;
  return nullptr;
}

void TaskGroup::cancelAll() {
  pthread_mutex_lock(&mutex_);
  // Holding the group's mutex keeps the listed tokens alive, because a thread must take it to
  // unregister before deleting its token. Locks nest group first, then token.
  for (CancelToken* token : running_) token->cancel();
  pthread_mutex_unlock(&mutex_);
}

// A task must not call this on its own group: it stays counted while its function runs, so the
// wait would never end.
void TaskGroup::waitAll() {
  pthread_mutex_lock(&mutex_);
  while (count_ > 0) pthread_cond_wait(&idle_, &mutex_);
  pthread_mutex_unlock(&mutex_);
}

}  // namespace soniqa
