// A reference to the window's re-entrant UiLock (the RecursiveLock of the identifier's core, or any
// lock with lock() and unlock()), so the widget code can hold it without depending on its type.
#pragma once

#include <type_traits>

namespace soniqa {

class LockRef {
 public:
  template <typename Lockable>
    requires(!std::is_same_v<std::remove_cv_t<Lockable>, LockRef>)
  explicit LockRef(Lockable& lock)
      : object_(&lock),
        lock_([](void* l) { static_cast<Lockable*>(l)->lock(); }),
        unlock_([](void* l) { static_cast<Lockable*>(l)->unlock(); }) {}

  void lock() const { lock_(object_); }
  void unlock() const { unlock_(object_); }

 private:
  void* object_;
  void (*lock_)(void*);
  void (*unlock_)(void*);
};

}  // namespace soniqa
