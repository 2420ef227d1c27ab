#include "sync/held_blocks.h"

#include "sync/queue_files.h"

namespace kelv::sync {
namespace fs = std::filesystem;

uint64_t HeldBlocks::keep(const record::SealedBlock& block) {
  uint64_t dropped = 0;
  util::MutexLock lock(lock_);
  kept_.push_back(Kept{next_id_++, HeldBlock{block, false}, false, false});
  size_t bytes = 0;
  for (const auto& k : kept_)
    for (const auto& shot : k.held.block.shots) bytes += shot.bytes.size();
  // Oldest first. A block taken out is left alone: its caller works on a copy and gives it back.
  for (auto it = kept_.begin(); bytes > kHeldShotBytesMax && it != kept_.end();) {
    auto& shots = it->held.block.shots;
    if (it->busy || shots.empty()) {
      ++it;
      continue;
    }
    bytes -= shots.front().bytes.size();
    shots.erase(shots.begin());
    ++dropped;
  }
  return dropped;
}

HeldSummary HeldBlocks::summary(const std::optional<fs::path>& dir) const {
  const auto want = dir ? std::optional(normal_dir(*dir)) : std::nullopt;
  util::MutexLock lock(lock_);
  HeldSummary out;
  for (const auto& k : kept_) {
    if (want && normal_dir(k.held.block.queue_dir) != *want) continue;
    ++out.blocks;
    if (k.refused) ++out.refused;
    // A block the service has taken is tracked time that is safe; only its screenshots wait.
    if (!k.held.accepted) out.seconds += k.held.block.payload.credited_seconds;
    for (const auto& shot : k.held.block.shots) out.shot_bytes += shot.bytes.size();
  }
  return out;
}

uint32_t HeldBlocks::count(const std::optional<fs::path>& dir) const {
  return summary(dir).blocks;
}

std::expected<HeldBlocks::Taken, HeldBlocks::NotTaken> HeldBlocks::take_oldest() {
  util::MutexLock lock(lock_);
  if (kept_.empty()) return std::unexpected(NotTaken::none);
  if (kept_.front().busy) return std::unexpected(NotTaken::busy);
  kept_.front().busy = true;
  return Taken{kept_.front().id, kept_.front().held};
}

std::expected<HeldBlocks::Taken, HeldBlocks::NotTaken> HeldBlocks::take_to_post(
    const std::set<uint64_t>& passed) {
  util::MutexLock lock(lock_);
  auto it = kept_.begin();
  while (it != kept_.end() && (it->refused || passed.count(it->id))) ++it;
  if (it == kept_.end()) return std::unexpected(NotTaken::none);
  // Only a write to the queue makes a kept block busy here (one posting run at a time). Going
  // past it would post a younger block first.
  if (it->busy) return std::unexpected(NotTaken::busy);
  it->busy = true;
  return Taken{it->id, it->held};
}

void HeldBlocks::give_back(uint64_t id, bool gone) {
  util::MutexLock lock(lock_);
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    if (it->id != id) continue;
    if (gone)
      kept_.erase(it);
    else
      it->busy = false;
    return;
  }
}

void HeldBlocks::give_back(uint64_t id, HeldBlock still_owed, bool refused) {
  util::MutexLock lock(lock_);
  for (auto& k : kept_) {
    if (k.id != id) continue;
    k.busy = false;
    k.held = std::move(still_owed);
    // A refused block is not posted again; it waits for the disk, where the queue's own rules
    // for refused blocks apply.
    k.refused = refused;
    return;
  }
}

bool HeldBlocks::begin_posting() {
  util::MutexLock lock(lock_);
  if (posting_) return false;
  posting_ = true;
  return true;
}

void HeldBlocks::end_posting() {
  util::MutexLock lock(lock_);
  posting_ = false;
}

}  // namespace kelv::sync
