#include "sync/state.h"

#include <cmath>
#include <mutex>

#include "capture/session.h"
#include "platform/clock.h"
#include "platform/random.h"
#include "sync/engine.h"
#include "sync/queue_files.h"
#include "sync/scope.h"
#include "sync/storage.h"
#include "util/time_text.h"

namespace kelv::sync {
namespace {
std::mutex SYNC_LOCK;
SyncState SYNC;  // guarded by SYNC_LOCK

// Held while a state event is computed and sent, so two announcements cannot overtake each
// other on their way to the page.
std::mutex EMIT_LOCK;
}  // namespace

int64_t backoff_secs(uint32_t failures, double jitter) {
  if (failures == 0) return 0;
  const int64_t base = failures - 1 >= 4 ? 300 : std::min<int64_t>(30LL << (failures - 1), 300);
  return static_cast<int64_t>(jitter * static_cast<double>(base));
}

double draw_jitter() {
  double f = 0.8 + 0.4 * platform::random().unit();
  // Rounding can carry a draw just below 1 up to exactly 1.2, which the range leaves out.
  if (f >= 1.2) f = std::nextafter(1.2, 0.0);
  if (f < 0.8) f = 0.8;
  return f;
}

void note_attempt_result(bool ok, std::optional<std::string> error) {
  auto& clk = platform::clock();
  {
    std::lock_guard lock(SYNC_LOCK);
    if (ok) {
      SYNC.last_synced_at = util::rfc3339_from_nanos(clk.wall_nanos());
      SYNC.last_error.reset();
      SYNC.failures = 0;
      SYNC.next_attempt_at = 0;
    } else {
      if (SYNC.failures != UINT32_MAX) ++SYNC.failures;
      SYNC.next_attempt_at = clk.wall_secs() + backoff_secs(SYNC.failures, draw_jitter());
      SYNC.last_error = std::move(error);
    }
  }
  emit_state();
}

nlohmann::ordered_json sync_state_payload(uint32_t pending) {
  SyncState s = sync_state();
  nlohmann::ordered_json j;
  j["pending"] = pending;
  j["lastSyncedAt"] = s.last_synced_at ? nlohmann::ordered_json(*s.last_synced_at) : nullptr;
  j["online"] = s.failures == 0;
  j["lastError"] = s.last_error ? nlohmann::ordered_json(*s.last_error) : nullptr;
  return j;
}

void emit_state() {
  auto handle = app();
  if (!handle) return;
  std::lock_guard lock(EMIT_LOCK);
  const auto dir = queue_dir_for(*handle);
  const uint32_t pending = dir ? count_blocks(*dir) : 0;
  handle->emit_ordered("kelv:sync-state", sync_state_payload(pending));
}

SyncState sync_state() {
  std::lock_guard lock(SYNC_LOCK);
  return SYNC;
}

std::optional<AttemptTicket> attempt_due(int64_t now_secs) {
  std::lock_guard lock(SYNC_LOCK);
  if (SYNC.token.empty() || SYNC.backend.empty() || now_secs < SYNC.next_attempt_at)
    return std::nullopt;
  return AttemptTicket{SYNC.token, SYNC.backend, SYNC.failures};
}

void reset_sync_state_for_tests() {
  std::lock_guard lock(SYNC_LOCK);
  SYNC = SyncState{};
}

void wake() {
  std::lock_guard lock(SYNC_LOCK);
  SYNC.next_attempt_at = 0;
}

std::expected<void, std::string> set_sync_auth(const std::string& token,
                                               const std::string& backend) {
  if (!token.empty() && !capture::backend_allowed(backend))
    return std::unexpected(std::string("backend not allowed"));
  scope::set_from_token(token);
  {
    std::lock_guard lock(SYNC_LOCK);
    SYNC.token = token;
    SYNC.backend = backend;
    SYNC.next_attempt_at = 0;
    SYNC.failures = 0;
  }
  emit_state();
  return {};
}

}  // namespace kelv::sync
