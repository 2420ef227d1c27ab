// The directory flushes under way: one lock per queue directory, held for a whole flush (network
// included), so the sync loop, the block-close path and the manual flush never post the same
// block file at the same time; and `UPLOADING`, the block whose request is in flight, which the
// screenshot list shows as "uploading". Thread-safe. Its own locks are taken last: nothing is
// taken while one of them is held. A directory's flush lock is taken before any other lock of
// the engine, never while another is held (but for the account's queue's, under which its spare
// queues' are tried without waiting); it is not annotated, being made per directory.
#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "sync/flush.h"
#include "util/thread_annotations.h"

namespace kelv::sync {

// Holds the flush lock of one directory (see FlushLocks::lock).
class DirFlushLock {
 private:
  friend class FlushLocks;
  DirFlushLock(std::shared_ptr<std::mutex> m, std::unique_lock<std::mutex> l)
      : mutex_(std::move(m)), lock_(std::move(l)) {}
  std::shared_ptr<std::mutex> mutex_;  // keeps the mutex alive as long as it is held
  std::unique_lock<std::mutex> lock_;
};

class FlushLocks {
 public:
  // Waits for any other flush of `dir` to finish.
  DirFlushLock lock(const std::filesystem::path& dir) EXCLUDES(locks_lock_);
  // None when another flush of `dir` is running.
  std::optional<DirFlushLock> try_lock(const std::filesystem::path& dir) EXCLUDES(locks_lock_);

  // Marks `block` as in flight for its scope.
  class Uploading {
   public:
    Uploading(FlushLocks& owner, BlockId block);
    ~Uploading();
    Uploading(const Uploading&) = delete;
    Uploading& operator=(const Uploading&) = delete;

   private:
    FlushLocks& owner_;
  };
  std::optional<BlockId> uploading() const EXCLUDES(uploading_lock_);

 private:
  std::shared_ptr<std::mutex> mutex_of(const std::filesystem::path& dir) EXCLUDES(locks_lock_);
  void set_uploading(std::optional<BlockId> block) EXCLUDES(uploading_lock_);

  util::Mutex locks_lock_;
  // One flush lock per directory, by its normal spelling, never dropped.
  std::map<std::string, std::shared_ptr<std::mutex>> locks_ GUARDED_BY(locks_lock_);

  mutable util::Mutex uploading_lock_;
  std::optional<BlockId> uploading_ GUARDED_BY(uploading_lock_);  // `UPLOADING`
};

}  // namespace kelv::sync
