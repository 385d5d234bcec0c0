/*
 * Builds a recursive lock from two plain mutexes: main_ is the lock itself, held from the first
 * lock to the last unlock, and guard_ briefly protects the owner fields, which threads not holding
 * main_ read as well.
 */
#include "identifier/core/RecursiveLock.h"

namespace soniqa {

RecursiveLock::RecursiveLock() {
  mainCreated_ = pthread_mutex_init(&main_, nullptr) == 0;
  guardCreated_ = pthread_mutex_init(&guard_, nullptr) == 0;
}

RecursiveLock::~RecursiveLock() {
  if (guardCreated_) pthread_mutex_destroy(&guard_);
  if (mainCreated_) pthread_mutex_destroy(&main_);
}

bool RecursiveLock::ownedByCaller() {
  pthread_mutex_lock(&guard_);
  bool mine = hasOwner_ && pthread_equal(owner_, pthread_self());
  pthread_mutex_unlock(&guard_);
  return mine;
}

void RecursiveLock::setOwner(bool toCaller) {
  pthread_mutex_lock(&guard_);
  hasOwner_ = toCaller;
  if (toCaller) owner_ = pthread_self();
  pthread_mutex_unlock(&guard_);
}

void RecursiveLock::lock(int n) {
  if (n == 0) return;
  if (!ownedByCaller()) {
    pthread_mutex_lock(&main_);
    setOwner(true);
  }
  // depth is touched only by the thread that holds main.
  depth_ += n;
}

void RecursiveLock::unlock(int n) {
  if (n == 0) return;
  depth_ -= n;
  if (depth_ >= 1) return;
  // The owner is cleared while main_ is still held; done afterwards, it could wipe out the entry
  // of the next thread to take the lock.
  setOwner(false);
  pthread_mutex_unlock(&main_);
}

}  // namespace soniqa
