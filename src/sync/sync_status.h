// The one sync state (`SYNC`: token, endpoint, the last outcome and the backoff, the blocks the
// service refused, the disk fault) and its announcement, "kelv:sync-state". It owns the state's
// lock and the announcement's; what waits (pending blocks, unsaved time) is counted by its owner
// through the function it is given. Thread-safe. Lock order: the announcement's lock, then the
// locks the counting function takes, then the state's lock, under which nothing else is taken.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "platform/app_handle.h"
#include "platform/clock.h"
#include "platform/random.h"
#include "sync/error.h"
#include "sync/flush.h"
#include "sync/state.h"
#include "util/thread_annotations.h"

namespace kelv::sync {

// What the announcement tells of the current account's blocks: how many wait to be delivered,
// and how much tracked time waits in memory only.
struct Waiting {
  uint32_t pending = 0;
  uint64_t unsaved_secs = 0;
};

// What the disk fault's bookkeeping holds at one moment (see SyncStatus::disk_fault).
struct DiskFault {
  SyncError error;            // of kind disk
  std::filesystem::path dir;  // where the last failed write went
  bool wrote_since = false;   // a write went through since
  uint64_t seq = 0;           // failed writes so far
};

class SyncStatus {
 public:
  SyncStatus(platform::Clock& clock, platform::Random& random, platform::AppHandle& app,
             std::function<Waiting()> waiting);

  // A copy of `SYNC`.
  [[nodiscard]] SyncState snapshot() const EXCLUDES(lock_);
  // What a pass may use: where and as whom to send, and the failures, when an attempt is due now.
  [[nodiscard]] std::optional<AttemptTicket> attempt_due(int64_t now_secs) const EXCLUDES(lock_);
  // Cuts a running backoff short.
  void wake() EXCLUDES(lock_);
  // Takes a new token and endpoint: failures and backoff start afresh, and what the service
  // refused of one member is not told to the next. Announces the state.
  void set_auth(const record::ServiceAuth& auth) EXCLUDES(emit_lock_, lock_);

  // Records the outcome of an upload attempt (success clears the backoff, failure extends it
  // and keeps `last_error`), then announces the state.
  void record_attempt(bool ok, std::optional<SyncError> last_error) EXCLUDES(emit_lock_, lock_);
  // The same for an outcome, its error in the page's words.
  void record_outcome(const std::expected<void, SyncError>& outcome) EXCLUDES(emit_lock_, lock_);
  // Records a block the service refused for good (400): counted once per block with its tracked
  // time, told to the member by one notification per run, and announced.
  void record_refused(const BlockId& block, uint64_t credited_seconds) EXCLUDES(emit_lock_, lock_);

  // Announces "kelv:sync-state": pending, lastSyncedAt, online, lastError, unsavedSeconds,
  // screenshotsDropped, refusedBlocks, refusedSeconds, lastErrorKind, lastErrorCause, in that
  // order.
  void announce() EXCLUDES(emit_lock_, lock_);
  // Its payload for what waits.
  [[nodiscard]] nlohmann::ordered_json payload(const Waiting& waiting) const EXCLUDES(lock_);

  // ---- The disk fault: blocks the disk does not take ----
  // A write to `dir` failed with the system's `os_error`.
  void disk_refused(const std::filesystem::path& dir, const std::string& os_error) EXCLUDES(lock_);
  // A write went through.
  void disk_took() EXCLUDES(lock_);
  [[nodiscard]] std::optional<DiskFault> disk_fault() const EXCLUDES(lock_);
  // Ends the fault when `clear` (unless a write failed after `seen_seq`), else tells the member
  // once when tracked time waits in memory (`kept_blocks`, `kept_secs`) or nowhere else took it;
  // announces a change.
  void settle_disk(bool clear, uint64_t seen_seq, uint32_t kept_blocks, uint64_t kept_secs)
      EXCLUDES(emit_lock_, lock_);
  // A spare queue took a block; true the first time since the fault began.
  bool spare_took() EXCLUDES(lock_);
  // A spare queue could be written to, so the fault needs no action from the member.
  void spare_available() EXCLUDES(lock_);
  // No spare queue took a block, for `why`; true when the reason changed.
  bool spare_refused(const std::string& why) EXCLUDES(lock_);
  // Screenshots of blocks kept in memory were let go.
  void count_dropped_shots(uint64_t n) EXCLUDES(lock_);
  // Tracked time could not be saved before exit; true the first time. The fault's own notice is
  // not sent after it.
  bool unsaved_at_exit() EXCLUDES(lock_);

 private:
  platform::Clock& clock_;
  platform::Random& random_;
  platform::AppHandle& app_;
  std::function<Waiting()> waiting_;

  // Held while a state event is computed and sent, so two announcements cannot overtake each
  // other on their way to the page.
  util::Mutex emit_lock_ ACQUIRED_BEFORE(lock_);

  mutable util::Mutex lock_;
  SyncState state_ GUARDED_BY(lock_);                // `SYNC`
  std::set<BlockId> refused_ids_ GUARDED_BY(lock_);  // counted in `state_.refused_blocks`
  // Where the last failed write went; a write that succeeded since the fault; whether the
  // fault's notification was sent; failed writes so far.
  std::filesystem::path fault_dir_ GUARDED_BY(lock_);
  bool wrote_since_fault_ GUARDED_BY(lock_) = false;
  bool fault_noticed_ GUARDED_BY(lock_) = false;
  // A spare queue took the blocks since the fault began (tracked time is safe on disk; the fault
  // stays shown, without the notification that asks the member to keep the program open); the
  // last reason no spare queue took one, logged once; whether the notice of time that could not
  // be saved before exit was sent.
  bool spare_saved_ GUARDED_BY(lock_) = false;
  std::string spare_error_ GUARDED_BY(lock_);
  bool unsaved_noticed_ GUARDED_BY(lock_) = false;
  uint64_t fault_seq_ GUARDED_BY(lock_) = 0;
};

}  // namespace kelv::sync
