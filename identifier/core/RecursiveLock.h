// A lock its owner may take again any number of times; other threads block until the owner has
// released it as often as it took it. Used as the window's UiLock.
#pragma once

#include <pthread.h>

namespace soniqa {

class RecursiveLock {
 public:
  RecursiveLock();
  ~RecursiveLock();
  RecursiveLock(const RecursiveLock&) = delete;
  RecursiveLock& operator=(const RecursiveLock&) = delete;

  // Takes the lock n times (n = 0 does nothing).
  void lock(int n = 1);
  // Gives it back n times; the lock is free again once depth reaches 0 (n = 0 does nothing).
  void unlock(int n = 1);


 private:
  bool ownedByCaller();
  void setOwner(bool toCaller);

  pthread_mutex_t main_;
  bool mainCreated_ = false;
  pthread_mutex_t guard_;
  bool guardCreated_ = false;
  pthread_t owner_{};
  bool hasOwner_ = false;  // owner_ is meaningful only while this is true
  int depth_ = 0;
};

// Holds a RecursiveLock for one scope.
class RecursiveLockHolder {
 public:
  explicit RecursiveLockHolder(RecursiveLock& lock) : lock_(lock) { lock_.lock(1); }
  ~RecursiveLockHolder() { lock_.unlock(1); }
  RecursiveLockHolder(const RecursiveLockHolder&) = delete;
  RecursiveLockHolder& operator=(const RecursiveLockHolder&) = delete;

 private:
  RecursiveLock& lock_;
};

}  // namespace soniqa
