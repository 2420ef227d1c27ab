// Where the chain heads stand while blocks come and go. One lock serialises every chain head
// write, and each block write that comes before its chain head's, so chain heads only ever move
// forward; under it are the chain heads a disk fault kept from being written, tried again later.
// What must run under the lock is handed the `UnwrittenHeads` by `with_locked`, and cannot be
// reached otherwise. Thread-safe. Its lock is taken after a directory's flush lock and before
// the sync state's locks.
#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "record/chain.h"
#include "util/thread_annotations.h"

namespace kelv::sync {

// Chain heads that could not be written, by queue directory and session.
class UnwrittenHeads {
 public:
  using Key = std::pair<std::string, std::string>;  // the directory's normal spelling, session
  static Key key(const std::filesystem::path& dir, const std::string& session);

  void remember(const std::filesystem::path& dir, const std::string& session,
                const record::ChainHead& head) {
    heads_[key(dir, session)] = head;
  }
  void forget(const std::filesystem::path& dir, const std::string& session) {
    heads_.erase(key(dir, session));
  }
  std::map<Key, record::ChainHead>& all() { return heads_; }

 private:
  std::map<Key, record::ChainHead> heads_;
};

class ChainHeads {
 public:
  // Runs `f(UnwrittenHeads&)` with the lock held and answers what it answers.
  template <typename F>
  decltype(auto) with_locked(F&& f) EXCLUDES(lock_) {
    util::MutexLock lock(lock_);
    return std::forward<F>(f)(unwritten_);
  }

  // Moves the chain head of `session_id` in `dir` past a block that is leaving the queue, when
  // the head still points at that block's position (its `seq` and `prev_hash`).
  void advance_past(const std::filesystem::path& dir, const std::string& session_id, uint32_t seq,
                    const std::string& prev_hash, const std::string& hash) EXCLUDES(lock_);

 private:
  util::Mutex lock_;
  UnwrittenHeads unwritten_ GUARDED_BY(lock_);
};

}  // namespace kelv::sync
