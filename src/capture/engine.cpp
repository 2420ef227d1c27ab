#include "capture/engine.h"

#include <chrono>
#include <exception>

#include "capture/jiggler.h"
#include "record/chain.h"
#include "util/atomic_file.h"
#include "util/log.h"
#include "util/thread_annotations.h"
#include "util/thread_name.h"

namespace kelv::capture {

Engine::Engine(Deps deps)
    : deps_(std::move(deps)),
      idle_probe_(deps_.clock, deps_.desktop_bus, deps_.commands, deps_.compositor_idle) {}

Engine::~Engine() {
  stop();
}

void Engine::emit(std::string_view name, const nlohmann::json& payload) {
  deps_.events.emit(name, payload);
}

void Engine::begin(const BeginArgs& a, const std::filesystem::path& queue_dir) {
  // The page asks again for the session it finds running after it was loaded anew (its process
  // ended while the window was out of sight, or crashed). That session's capture goes on: its
  // unfinished block, elapsed time and away spans are kept, and only what the page may have
  // renewed since (token, endpoint, settings for the blocks to come) is taken over.
  if (active_.load()) {
    util::MutexLock lock(capture_lock_);
    if (capture_ && capture_->session_id == a.session_id && capture_->queue_dir == queue_dir) {
      capture_->auth = a.auth;
      capture_->shots_per_block = a.screenshots_per_block;
      capture_->blur = a.blur;
      capture_->idle_secs = idle_secs_from_minutes(a.idle_minutes);
      activity_source_.store(static_cast<int>(os_idle::Source::Unknown));
      return;
    }
  }
  const int64_t block_secs = block_secs_from_env();
  if (auto made = util::create_private_dirs(queue_dir); !made)
    util::log_line("capture", "could not create the queue directory: " + made.error());

  Capture::Params p;
  p.args = a;
  p.block_secs = block_secs;
  p.queue_dir = queue_dir;
  if (const auto head = record::read_chain_head(queue_dir, a.session_id)) {
    p.prev_hash = head->prev_hash;
    p.seq = head->seq;
    emit(platform::events::kChainResumed, {{"sessionId", a.session_id}, {"sequenceNo", head->seq}});
  }

  // The session's timeline starts from the wall clock now; its counters start on it.
  Capture fresh = Capture::create(p, deps_.clock);
  const int64_t now = floor_secs(fresh.block_start_ns);
  last_input_.store(now);
  last_tick_.store(now);
  idle_notified_.store(false);
  away_.reset(now);
  // Each session tells the page its activity source anew, should the page have reloaded.
  activity_source_.store(static_cast<int>(os_idle::Source::Unknown));
  {
    util::MutexLock lock(capture_lock_);
    capture_ = std::move(fresh);
  }
  active_.store(true);
}

int64_t Engine::timeline_now_ns() {
  util::MutexLock lock(capture_lock_);
  return capture_ ? capture_->timeline_ns(deps_.clock) : deps_.clock.wall_nanos();
}

void Engine::end() {
  active_.store(false);
  finalize_block(true);
  util::MutexLock lock(capture_lock_);
  if (capture_) {
    std::error_code ec;
    std::filesystem::remove(capture_->queue_dir / record::chain_file_name(capture_->session_id),
                            ec);
    capture_.reset();
  }
}

std::optional<int64_t> Engine::live_elapsed_secs() {
  util::MutexLock lock(capture_lock_);
  if (!capture_) return std::nullopt;
  const uint64_t now = deps_.clock.boottime_nanos();
  const uint64_t ran = now > capture_->started_boot_ns ? now - capture_->started_boot_ns : 0;
  const int64_t v =
      capture_->base_elapsed + static_cast<int64_t>(ran / 1000000000) - away_.away_secs();
  return std::max<int64_t>(v, 0);
}

std::optional<Engine::Running> Engine::running() {
  util::MutexLock lock(capture_lock_);
  if (!capture_ || !active_.load()) return std::nullopt;
  return Running{capture_->session_id, capture_->auth};
}

std::set<std::pair<int64_t, uint32_t>> Engine::pending_shot_keys() {
  std::set<std::pair<int64_t, uint32_t>> out;
  util::MutexLock lock(capture_lock_);
  if (!capture_) return out;
  for (const auto& s : capture_->pending_shots) {
    const int64_t ms = s.taken_at_ns / 1000000 - (s.taken_at_ns % 1000000 < 0);
    out.insert({ms, s.monitor_index});
  }
  return out;
}

std::optional<std::string> Engine::scan_for_jiggler() {
  util::MutexLock lock(sys_lock_);
  if (!sys_) {
    sys_ = deps_.processes ? deps_.processes() : nullptr;
    if (!sys_) return std::nullopt;
  }
  sys_->refresh();
  return find_jiggler(sys_->names());
}

void Engine::start() {
  std::call_once(started_, [this] {
    try {
      listener_ = std::thread([this] {
        util::name_this_thread("kelv-input");
        run_input_listener(-1);
      });
      ticker_ = std::thread([this] {
        util::name_this_thread("kelv-tick");
        while (!deps_.clock.sleep_unless_stopped(std::chrono::seconds(1), stop_)) tick();
      });
    } catch (const std::system_error&) {
      util::log_line("capture", "failed to spawn thread");
      std::abort();
    }
  });
}

void Engine::stop() {
  stop_.request();
  deps_.input_hook.stop();
  if (ticker_.joinable()) ticker_.join();
  if (listener_.joinable()) listener_.join();
}

}  // namespace kelv::capture
