#include "sync/state.h"

#include <cmath>

#include "sync/engine.h"
#include "sync/notice.h"
#include "sync/queue_files.h"
#include "util/endpoints.h"
#include "util/log.h"
#include "util/thread_annotations.h"
#include "util/time_text.h"

namespace kelv::sync {

int64_t backoff_secs(uint32_t failures, double jitter) {
  if (failures == 0) return 0;
  const int64_t base = failures - 1 >= 4 ? 300 : std::min<int64_t>(30LL << (failures - 1), 300);
  return static_cast<int64_t>(jitter * static_cast<double>(base));
}

double Engine::draw_jitter() {
  double f = 0.8 + 0.4 * deps_.random.unit();
  // Rounding can carry a draw just below 1 up to exactly 1.2, which the range leaves out.
  if (f >= 1.2) f = std::nextafter(1.2, 0.0);
  if (f < 0.8) f = 0.8;
  return f;
}

void Engine::note_attempt_result(bool ok, std::optional<std::string> error) {
  auto& clk = deps_.clock;
  {
    util::MutexLock lock(sync_lock_);
    if (ok) {
      sync_.last_synced_at = util::rfc3339_from_nanos(clk.wall_nanos());
      sync_.last_error.reset();
      sync_.failures = 0;
      sync_.next_attempt_at = 0;
    } else {
      if (sync_.failures != UINT32_MAX) ++sync_.failures;
      sync_.next_attempt_at = clk.wall_secs() + backoff_secs(sync_.failures, draw_jitter());
      sync_.last_error = std::move(error);
    }
  }
  emit_state();
}

void Engine::note_refused(const BlockId& block, uint64_t credited_seconds) {
  bool first = false;
  uint32_t blocks = 0;
  uint64_t secs = 0;
  {
    util::MutexLock lock(sync_lock_);
    // A block refused while kept in memory is refused again once the disk has taken it.
    if (!refused_ids_.insert(block).second) return;
    first = sync_.refused_blocks == 0;
    ++sync_.refused_blocks;
    sync_.refused_seconds += credited_seconds;
    blocks = sync_.refused_blocks;
    secs = sync_.refused_seconds;
  }
  util::log_line("sync", "the service refused block " + std::to_string(block.second) +
                             " of session " + block.first + " for good; it is set aside");
  if (first) deps_.app.notify(kRefusedNoticeTitle, refused_notice_body(blocks, secs));
  emit_state();
}

void Engine::note_outcome(const std::expected<void, SyncError>& outcome) {
  note_attempt_result(outcome.has_value(),
                      outcome ? std::nullopt : std::optional(error_text(outcome.error())));
}

nlohmann::ordered_json Engine::sync_state_payload(uint32_t pending, uint64_t unsaved_secs) {
  SyncState s = sync_state();
  nlohmann::ordered_json j;
  j["pending"] = pending;
  j["lastSyncedAt"] = s.last_synced_at ? nlohmann::ordered_json(*s.last_synced_at) : nullptr;
  j["online"] = s.failures == 0;
  const auto& error = s.disk_error ? s.disk_error : s.last_error;
  j["lastError"] = error ? nlohmann::ordered_json(*error) : nullptr;
  j["unsavedSeconds"] = unsaved_secs;
  j["screenshotsDropped"] = s.shots_dropped;
  j["refusedBlocks"] = s.refused_blocks;
  j["refusedSeconds"] = s.refused_seconds;
  return j;
}

void Engine::emit_state() {
  util::MutexLock lock(emit_lock_);
  const auto dir = queue_dir();
  const uint32_t pending = dir ? pending_count(*dir) : 0;
  const uint64_t unsaved = dir ? held_summary(*dir).seconds : 0;
  deps_.app.emit_ordered("kelv:sync-state", sync_state_payload(pending, unsaved));
}

SyncState Engine::sync_state() {
  util::MutexLock lock(sync_lock_);
  return sync_;
}

std::optional<AttemptTicket> Engine::attempt_due(int64_t now_secs) {
  util::MutexLock lock(sync_lock_);
  if (sync_.token.empty() || sync_.backend.empty() || now_secs < sync_.next_attempt_at)
    return std::nullopt;
  return AttemptTicket{sync_.token, sync_.backend, sync_.failures};
}

void Engine::wake() {
  util::MutexLock lock(sync_lock_);
  sync_.next_attempt_at = 0;
}

std::expected<void, std::string> Engine::set_sync_auth(const std::string& token,
                                                       const std::string& backend) {
  if (!token.empty() && !util::backend_allowed(backend))
    return std::unexpected(std::string("backend not allowed"));
  set_scope(token);
  {
    util::MutexLock lock(sync_lock_);
    if (token != sync_.token) {
      // What the service refused of one member is not told to the next.
      sync_.refused_blocks = 0;
      sync_.refused_seconds = 0;
      refused_ids_.clear();
    }
    sync_.token = token;
    sync_.backend = backend;
    sync_.next_attempt_at = 0;
    sync_.failures = 0;
  }
  emit_state();
  return {};
}

}  // namespace kelv::sync
