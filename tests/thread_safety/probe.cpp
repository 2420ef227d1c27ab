// Compiled by clang with the lock checks, once per case: `KELV_PROBE_OK` must compile, and every
// other case must be refused. It shows that the annotations still reach the compiler (a header
// that quietly turned them off would let every build pass).
#include "util/thread_annotations.h"

namespace {

class Account {
 public:
  void deposit(int n) EXCLUDES(mu_) {
    kelv::util::MutexLock lock(mu_);
    add(n);
  }
  int balance() EXCLUDES(mu_) {
    kelv::util::MutexLock lock(mu_);
    return balance_;
  }
  void ordered() EXCLUDES(first_, mu_) {
    kelv::util::MutexLock a(first_);
    kelv::util::MutexLock b(mu_);
    ++balance_;
  }

#if defined(KELV_PROBE_UNGUARDED_READ)
  int peek() {
    return balance_;
  }
#elif defined(KELV_PROBE_UNGUARDED_WRITE)
  void poke() {
    balance_ = 1;
  }
#elif defined(KELV_PROBE_MISSING_REQUIRES)
  void poke() {
    add(1);
  }
#elif defined(KELV_PROBE_HELD_WHEN_EXCLUDED)
  void poke() {
    kelv::util::MutexLock lock(mu_);
    deposit(1);
  }
#elif defined(KELV_PROBE_OUT_OF_ORDER)
  void poke() {
    kelv::util::MutexLock b(mu_);
    kelv::util::MutexLock a(first_);
    ++balance_;
  }
#elif defined(KELV_PROBE_WAIT_PREDICATE)
  // A condition variable's predicate that does not say it runs with the lock held.
  bool poke() {
    auto unchecked = [this] { return balance_ > 0; };
    kelv::util::MutexLock lock(mu_);
    return unchecked();
  }
#elif !defined(KELV_PROBE_OK)
#error no probe case chosen
#endif

 private:
  void add(int n) REQUIRES(mu_) {
    balance_ += n;
  }

  kelv::util::Mutex first_ ACQUIRED_BEFORE(mu_);
  kelv::util::Mutex mu_;
  int balance_ GUARDED_BY(mu_) = 0;
};

}  // namespace

int main() {
  Account a;
  a.deposit(2);
  a.ordered();
  return a.balance() == 3 ? 0 : 1;
}
