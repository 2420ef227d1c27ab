#include "sync/flush_locks.h"

#include "sync/queue_files.h"

namespace kelv::sync {
namespace fs = std::filesystem;

// One lock per directory, whatever way its path is written.
std::shared_ptr<std::mutex> FlushLocks::mutex_of(const fs::path& dir) {
  const std::string key = normal_dir(dir).string();
  util::MutexLock lock(locks_lock_);
  auto& m = locks_[key];
  if (!m) m = std::make_shared<std::mutex>();
  return m;
}

DirFlushLock FlushLocks::lock(const fs::path& dir) {
  auto m = mutex_of(dir);
  std::unique_lock<std::mutex> l(*m);
  return DirFlushLock(std::move(m), std::move(l));
}

std::optional<DirFlushLock> FlushLocks::try_lock(const fs::path& dir) {
  auto m = mutex_of(dir);
  std::unique_lock<std::mutex> l(*m, std::try_to_lock);
  if (!l.owns_lock()) return std::nullopt;
  return DirFlushLock(std::move(m), std::move(l));
}

FlushLocks::Uploading::Uploading(FlushLocks& owner, BlockId block) : owner_(owner) {
  owner_.set_uploading(std::move(block));
}

FlushLocks::Uploading::~Uploading() {
  owner_.set_uploading(std::nullopt);
}

void FlushLocks::set_uploading(std::optional<BlockId> block) {
  util::MutexLock lock(uploading_lock_);
  uploading_ = std::move(block);
}

std::optional<BlockId> FlushLocks::uploading() const {
  util::MutexLock lock(uploading_lock_);
  return uploading_;
}

}  // namespace kelv::sync
