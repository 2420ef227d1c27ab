#include "sync/sync_status.h"

#include "sync/keep.h"
#include "sync/notice.h"
#include "util/log.h"
#include "util/time_text.h"

namespace kelv::sync {
namespace fs = std::filesystem;

SyncStatus::SyncStatus(platform::Clock& clock, platform::Random& random, platform::AppHandle& app,
                       std::function<Waiting()> waiting)
    : clock_(clock), random_(random), app_(app), waiting_(std::move(waiting)) {}

SyncState SyncStatus::snapshot() const {
  util::MutexLock lock(lock_);
  return state_;
}

std::optional<AttemptTicket> SyncStatus::attempt_due(int64_t now_secs) const {
  util::MutexLock lock(lock_);
  if (state_.auth.token.empty() || state_.auth.backend.empty() || now_secs < state_.next_attempt_at)
    return std::nullopt;
  return AttemptTicket{state_.auth, state_.failures};
}

void SyncStatus::wake() {
  util::MutexLock lock(lock_);
  state_.next_attempt_at = 0;
}

void SyncStatus::set_auth(const record::ServiceAuth& auth) {
  {
    util::MutexLock lock(lock_);
    if (auth.token != state_.auth.token) {
      state_.refused_blocks = 0;
      state_.refused_seconds = 0;
      refused_ids_.clear();
    }
    state_.auth = auth;
    state_.next_attempt_at = 0;
    state_.failures = 0;
  }
  announce();
}

void SyncStatus::record_attempt(bool ok, std::optional<SyncError> last_error) {
  {
    util::MutexLock lock(lock_);
    if (ok) {
      state_.last_synced_at = util::rfc3339_from_nanos(clock_.wall_nanos());
      state_.last_error.reset();
      state_.failures = 0;
      state_.next_attempt_at = 0;
    } else {
      if (state_.failures != UINT32_MAX) ++state_.failures;
      state_.next_attempt_at =
          clock_.wall_secs() + backoff_secs(state_.failures, jitter_from(random_.unit()));
      state_.last_error = std::move(last_error);
    }
  }
  announce();
}

void SyncStatus::record_outcome(const std::expected<void, SyncError>& outcome) {
  record_attempt(outcome.has_value(), outcome ? std::nullopt : std::optional(outcome.error()));
}

void SyncStatus::record_refused(const BlockId& block, uint64_t credited_seconds) {
  bool first = false;
  uint32_t blocks = 0;
  uint64_t secs = 0;
  {
    util::MutexLock lock(lock_);
    // A block refused while kept in memory is refused again once the disk has taken it.
    if (!refused_ids_.insert(block).second) return;
    first = state_.refused_blocks == 0;
    ++state_.refused_blocks;
    state_.refused_seconds += credited_seconds;
    blocks = state_.refused_blocks;
    secs = state_.refused_seconds;
  }
  util::log_line("sync", "the service refused block " + std::to_string(block.second) +
                             " of session " + block.first + " for good; it is set aside");
  if (first) app_.notify(kRefusedNoticeTitle, refused_notice_body(blocks, secs));
  announce();
}

nlohmann::ordered_json SyncStatus::payload(const Waiting& waiting) const {
  const SyncState s = snapshot();
  nlohmann::ordered_json j;
  j["pending"] = waiting.pending;
  j["lastSyncedAt"] = s.last_synced_at ? nlohmann::ordered_json(*s.last_synced_at) : nullptr;
  j["online"] = s.failures == 0;
  const auto& error = s.disk_error ? s.disk_error : s.last_error;
  j["lastError"] = error ? nlohmann::ordered_json(error_text(*error)) : nullptr;
  j["unsavedSeconds"] = waiting.unsaved_secs;
  j["screenshotsDropped"] = s.shots_dropped;
  j["refusedBlocks"] = s.refused_blocks;
  j["refusedSeconds"] = s.refused_seconds;
  // The kind and cause of `lastError`, so readers never parse the text for them.
  j["lastErrorKind"] = error ? nlohmann::ordered_json(kind_name(error->kind)) : nullptr;
  const std::string cause = error ? error_cause(*error) : std::string();
  j["lastErrorCause"] = cause.empty() ? nullptr : nlohmann::ordered_json(cause);
  return j;
}

void SyncStatus::announce() {
  util::MutexLock lock(emit_lock_);
  app_.emit_ordered(platform::events::kSyncState, payload(waiting_()));
}

void SyncStatus::disk_refused(const fs::path& dir, const std::string& os_error) {
  const SyncError fault = disk_error(os_error);
  bool changed = false;
  {
    util::MutexLock lock(lock_);
    changed = state_.disk_error != fault;
    state_.disk_error = fault;
    ++fault_seq_;
    fault_dir_ = dir;
    wrote_since_fault_ = false;
  }
  // Once per kind of fault: the same failure is tried again every few seconds.
  if (changed) util::log_line("sync", "sealed blocks are kept in memory: " + error_text(fault));
}

void SyncStatus::disk_took() {
  util::MutexLock lock(lock_);
  if (state_.disk_error) wrote_since_fault_ = true;
}

std::optional<DiskFault> SyncStatus::disk_fault() const {
  util::MutexLock lock(lock_);
  if (!state_.disk_error) return std::nullopt;
  return DiskFault{*state_.disk_error, fault_dir_, wrote_since_fault_, fault_seq_};
}

void SyncStatus::settle_disk(bool clear, uint64_t seen_seq, uint32_t kept_blocks,
                             uint64_t kept_secs) {
  bool notify = false;
  SyncError error;
  {
    util::MutexLock lock(lock_);
    if (!state_.disk_error) return;
    error = *state_.disk_error;
    // A write that failed meanwhile is a fault of its own, which the caller's check did not see.
    if (fault_seq_ != seen_seq) clear = false;
    if (clear) {
      state_.disk_error.reset();
      fault_noticed_ = false;
      spare_saved_ = false;
    } else if (!fault_noticed_ && (kept_blocks > 0 || !spare_saved_)) {
      // Time safe in a spare queue needs no action from the member; time in memory does.
      fault_noticed_ = true;
      notify = true;
    }
  }
  if (clear) util::log_line("sync", "the disk takes sealed blocks again");
  if (notify) app_.notify(kDiskNoticeTitle, disk_notice_body(error, kept_secs));
  if (clear || notify) announce();
}

bool SyncStatus::spare_took() {
  util::MutexLock lock(lock_);
  const bool first = !spare_saved_;
  spare_saved_ = true;
  spare_error_.clear();
  return first;
}

void SyncStatus::spare_available() {
  util::MutexLock lock(lock_);
  spare_saved_ = true;
}

bool SyncStatus::spare_refused(const std::string& why) {
  util::MutexLock lock(lock_);
  const bool changed = spare_error_ != why;
  spare_error_ = why;
  return changed;
}

void SyncStatus::count_dropped_shots(uint64_t n) {
  util::MutexLock lock(lock_);
  state_.shots_dropped =
      state_.shots_dropped > UINT64_MAX - n ? UINT64_MAX : state_.shots_dropped + n;
}

bool SyncStatus::unsaved_at_exit() {
  util::MutexLock lock(lock_);
  const bool first = !unsaved_noticed_;
  unsaved_noticed_ = true;
  // This notice says it all; the one asking to keep the program open comes too late.
  fault_noticed_ = true;
  return first;
}

}  // namespace kelv::sync
