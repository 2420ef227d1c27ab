// Sealed blocks that no disk took, kept in memory in the order they were sealed, their
// screenshots within kHeldShotBytesMax. A block taken out to be written or posted is marked busy
// for that caller alone, so it is never both written and posted, nor posted twice at once; it
// comes back, or goes, when the caller is done. Thread-safe; its lock is taken last (nothing is
// taken while it is held).
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>

#include "sync/keep.h"
#include "util/thread_annotations.h"

namespace kelv::sync {

// What waits in memory: blocks, their tracked seconds (blocks the service has not taken yet) and
// screenshot bytes.
struct HeldSummary {
  uint32_t blocks = 0;
  uint32_t refused = 0;  // of `blocks`, those the service refused for good
  uint64_t seconds = 0;
  size_t shot_bytes = 0;
};

class HeldBlocks {
 public:
  // A kept block taken out by one caller.
  struct Taken {
    uint64_t id = 0;
    HeldBlock held;
  };
  // Why nothing was taken: nothing is there, or the block in turn is another caller's.
  enum class NotTaken { none, busy };

  // Puts `block` behind the others, letting go of the oldest screenshots (of blocks nobody has
  // taken out) beyond kHeldShotBytesMax; answers how many went.
  uint64_t keep(const record::SealedBlock& block) EXCLUDES(lock_);
  // Of `dir` (every directory when none).
  [[nodiscard]] HeldSummary summary(
      const std::optional<std::filesystem::path>& dir = std::nullopt) const EXCLUDES(lock_);
  [[nodiscard]] uint32_t count(const std::optional<std::filesystem::path>& dir = std::nullopt) const
      EXCLUDES(lock_);

  // The oldest block, to be written to the disk: a younger block never reaches the queue before
  // an older one.
  [[nodiscard]] std::expected<Taken, NotTaken> take_oldest() EXCLUDES(lock_);
  // The oldest block to post that is neither refused nor in `passed`.
  [[nodiscard]] std::expected<Taken, NotTaken> take_to_post(const std::set<uint64_t>& passed)
      EXCLUDES(lock_);
  // Ends a take: the block goes when `gone`, else comes back unchanged.
  void give_back(uint64_t id, bool gone) EXCLUDES(lock_);
  // Ends a take with what is still owed of the block, refused for good or not.
  void give_back(uint64_t id, HeldBlock still_owed, bool refused) EXCLUDES(lock_);

  // One posting run at a time: false when another runs; end_posting ends the one that began.
  [[nodiscard]] bool begin_posting() EXCLUDES(lock_);
  void end_posting() EXCLUDES(lock_);

 private:
  struct Kept {
    uint64_t id = 0;
    HeldBlock held;
    bool busy = false;
    bool refused = false;  // the service refused it; it waits for the disk only
  };
  mutable util::Mutex lock_;
  std::deque<Kept> kept_ GUARDED_BY(lock_);
  uint64_t next_id_ GUARDED_BY(lock_) = 0;
  bool posting_ GUARDED_BY(lock_) = false;
};

}  // namespace kelv::sync
