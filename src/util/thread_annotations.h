// Lock annotations that clang's thread-safety analysis (-Wthread-safety) checks at compile time:
// a member marked GUARDED_BY(mu) may only be touched while `mu` is held, a function marked
// REQUIRES(mu) only be called with it held, EXCLUDES(mu) only without it. Other compilers see
// nothing. libstdc++'s std::mutex carries no annotations, so guarded state sits behind
// `util::Mutex` and is locked through `util::MutexLock`. Thread-safe.
#pragma once
#include <mutex>

#if defined(__clang__)
#define KELV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KELV_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) KELV_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY KELV_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) KELV_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) KELV_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) KELV_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) KELV_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) KELV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) KELV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) KELV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) KELV_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) KELV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) KELV_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) KELV_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS KELV_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace kelv::util {

// A std::mutex the analysis knows as a lock.
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mu_.try_lock(); }
  // Tells the analysis the caller holds this lock where it cannot see that itself: inside a
  // condition variable's predicate, which runs with the lock held. Checks nothing at run time.
  void assert_held() const ASSERT_CAPABILITY(this) {}

 private:
  std::mutex mu_;
};

// Holds a Mutex for its scope. It also has lock() and unlock(), so std::condition_variable_any
// can release it while waiting; the destructor releases it only when held.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() RELEASE() {
    if (held_) mu_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void lock() ACQUIRE() {
    mu_.lock();
    held_ = true;
  }
  void unlock() RELEASE() {
    held_ = false;
    mu_.unlock();
  }

 private:
  Mutex& mu_;
  bool held_ = true;
};

}  // namespace kelv::util
