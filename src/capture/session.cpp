#include "capture/session.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <thread>

#include "capture/input.h"
#include "capture/seal.h"
#include "capture/shots.h"
#include "capture/tick.h"
#include "kelv/config.h"
#include "platform/clock.h"
#include "sync/scope.h"
#include "sync/storage.h"
#include "util/atomic_file.h"
#include "util/log.h"

namespace kelv::capture {

std::mutex CAPTURE_LOCK;
std::optional<Capture> CAPTURE;
std::atomic<bool> ACTIVE{false};
std::atomic<int64_t> LAST_INPUT{0};
std::atomic<int64_t> LAST_TICK_WALL{0};
std::atomic<int64_t> AWAY_SECS{0};
std::atomic<int64_t> AWAY_ACCOUNTED_TO{0};
std::atomic<bool> IDLE_NOTIFIED{false};
std::atomic<bool> HOOK_SEEN_INPUT{false};
std::atomic<bool> INPUT_HOOK_OK{true};
std::atomic<bool> SHOTS_OK{true};

namespace {
std::mutex APP_HANDLE_LOCK;
platform::AppHandlePtr APP_HANDLE;  // guarded by APP_HANDLE_LOCK
std::once_flag g_workers_once;
}  // namespace

Capture Capture::create(const Params& p) {
  Capture c;
  c.token = p.args.token;
  c.backend = p.args.backend;
  c.session_id = p.args.session_id;
  c.prev_hash = p.prev_hash;
  c.seq = p.seq;
  c.shots_per_block = p.args.screenshots_per_block;
  c.blur = p.args.blur;
  c.idle_secs = idle_secs_from_minutes(p.args.idle_minutes);
  c.block_secs = p.block_secs;
  c.base_elapsed = base_elapsed_from(p.args.base_elapsed_secs);
  auto& clk = platform::clock();
  c.block_start_ns = clk.wall_nanos();
  c.started_mono_ns = clk.monotonic_nanos();
  c.block_clock = clock::ClockSample::now();
  c.queue_dir = p.queue_dir;
  c.planned_shots = plan_shots(c.shots_per_block, c.block_secs);
  return c;
}

int64_t block_secs_from_env_value(const char* value) {
  constexpr int64_t kDefault = 600;
  if (value == nullptr) return kDefault;
  std::string_view text(value);
  if (text.empty()) return kDefault;
  // from_chars takes no '+', so strip one leading plus before an all-digit rest.
  std::string_view digits = text;
  if (digits.front() == '+') {
    digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '-' || digits.front() == '+') return kDefault;
  }
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return kDefault;
  if (digits.front() == '-' && digits.size() == 1) return kDefault;
  return std::clamp<int64_t>(v, 30, 3600);
}

int64_t block_secs_from_env() {
  const char* v = std::getenv("KELV_BLOCK_SECS");
  if (v == nullptr) return 600;
  // Text that is not valid UTF-8 counts as unset.
  std::string_view s(v);
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return 600;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return 600;
    i += len;
  }
  return block_secs_from_env_value(v);
}

int64_t idle_secs_from_minutes(int64_t idle_minutes) {
  return std::clamp<int64_t>(idle_minutes, 1, 60) * 60;
}

int64_t base_elapsed_from(std::optional<int64_t> base) {
  return base && *base > 0 ? *base : 0;
}

bool backend_allowed(const std::string& backend) {
  return backend == config::kProductionEndpoint || backend == config::kDevEndpoint;
}

bool session_id_valid(const std::string& id) {
  if (id.empty() || id.size() > 128) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

namespace {
bool is_blank(const std::string& s) {
  return s.find_first_not_of(" \t\n\r\f\v") == std::string::npos;
}

struct ChainStart {
  std::string prev_hash = "GENESIS";
  uint32_t seq = 0;
  bool resumed = false;
};

ChainStart read_chain_head(const std::filesystem::path& queue_dir, const std::string& session_id) {
  ChainStart start;
  auto text = util::read_file(queue_dir / ("chain-" + session_id + ".json"));
  if (!text) return start;
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (!j.is_object() || !j.contains("prev_hash") || !j["prev_hash"].is_string() ||
      !j.contains("seq") || !j["seq"].is_number_unsigned())
    return start;
  const auto prev = j["prev_hash"].get<std::string>();
  const auto seq = j["seq"].get<uint64_t>();
  if (prev.empty() || seq > UINT32_MAX) return start;
  start.prev_hash = prev;
  start.seq = static_cast<uint32_t>(seq);
  start.resumed = true;
  return start;
}
}  // namespace

std::expected<void, std::string> begin_capture(const platform::AppHandle& app, const BeginArgs& a) {
  if (!backend_allowed(a.backend)) return std::unexpected(std::string("backend not allowed"));
  if (is_blank(a.token)) return std::unexpected(std::string("missing token"));
  // The id names files in the queue directory, so it is checked before anything changes.
  if (!session_id_valid(a.session_id)) return std::unexpected(std::string("invalid session id"));
  scope::set_from_token(a.token);
  auto queue_dir = sync::queue_dir_for(app);
  if (!queue_dir) return std::unexpected(std::string("no queue dir for this account"));
  const int64_t block_secs = block_secs_from_env();
  if (auto made = util::create_private_dirs(*queue_dir); !made)
    util::log_line("capture", "could not create the queue directory: " + made.error());

  const ChainStart chain = read_chain_head(*queue_dir, a.session_id);
  if (chain.resumed)
    emit("kelv:chain-resumed", {{"sessionId", a.session_id}, {"sequenceNo", chain.seq}});

  const int64_t now = platform::clock().wall_secs();
  LAST_INPUT.store(now);
  LAST_TICK_WALL.store(now);
  IDLE_NOTIFIED.store(false);
  AWAY_SECS.store(0);
  AWAY_ACCOUNTED_TO.store(now);

  Capture::Params p;
  p.args = a;
  p.block_secs = block_secs;
  p.queue_dir = *queue_dir;
  p.prev_hash = chain.prev_hash;
  p.seq = chain.seq;
  {
    std::lock_guard lock(CAPTURE_LOCK);
    // A running session is replaced without sealing: its unfinished block is discarded.
    CAPTURE = Capture::create(p);
  }
  ACTIVE.store(true);
  return {};
}

void end() {
  ACTIVE.store(false);
  finalize_block(true);
  std::lock_guard lock(CAPTURE_LOCK);
  if (CAPTURE) {
    std::error_code ec;
    std::filesystem::remove(CAPTURE->queue_dir / ("chain-" + CAPTURE->session_id + ".json"), ec);
    CAPTURE.reset();
  }
}

std::optional<int64_t> live_elapsed_secs() {
  std::lock_guard lock(CAPTURE_LOCK);
  if (!CAPTURE) return std::nullopt;
  const uint64_t now = platform::clock().monotonic_nanos();
  const uint64_t ran = now > CAPTURE->started_mono_ns ? now - CAPTURE->started_mono_ns : 0;
  const int64_t v =
      CAPTURE->base_elapsed + static_cast<int64_t>(ran / 1000000000) - AWAY_SECS.load();
  return std::max<int64_t>(v, 0);
}

void keep_away_time(int64_t secs) {
  if (secs <= 0) return;
  int64_t cur = AWAY_SECS.load();
  while (!AWAY_SECS.compare_exchange_weak(cur, std::max<int64_t>(cur - secs, 0))) {
  }
}

void spawn_workers(platform::AppHandlePtr app) {
  {
    std::lock_guard lock(APP_HANDLE_LOCK);
    APP_HANDLE = std::move(app);
  }
  // Exactly one listener and one ticker live for the life of the process.
  std::call_once(g_workers_once, [] {
    try {
      std::thread(run_input_listener).detach();
      std::thread([] {
        for (;;) {
          platform::clock().sleep_for(std::chrono::seconds(1));
          tick();
        }
      }).detach();
    } catch (const std::system_error&) {
      util::log_line("capture", "failed to spawn thread");
      std::abort();
    }
  });
}

void emit(std::string_view name, const nlohmann::json& payload) {
  platform::AppHandlePtr app;
  {
    std::lock_guard lock(APP_HANDLE_LOCK);
    app = APP_HANDLE;
  }
  // Emitting outside the lock keeps a slow page from blocking other emitters.
  if (app) app->emit(name, payload);
}

void reset_for_tests() {
  std::lock_guard lock(CAPTURE_LOCK);
  CAPTURE.reset();
  ACTIVE = false;
  LAST_INPUT = 0;
  LAST_TICK_WALL = 0;
  AWAY_SECS = 0;
  AWAY_ACCOUNTED_TO = 0;
  IDLE_NOTIFIED = false;
  HOOK_SEEN_INPUT = false;
  INPUT_HOOK_OK = true;
  SHOTS_OK = true;
}

// Test support for emit(): replace the stored handle without starting threads.
void set_app_handle_for_tests(platform::AppHandlePtr app) {
  std::lock_guard lock(APP_HANDLE_LOCK);
  APP_HANDLE = std::move(app);
}

}  // namespace kelv::capture
