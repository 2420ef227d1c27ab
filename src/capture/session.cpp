#include "capture/session.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <thread>

#include "capture/shots.h"
#include "util/endpoints.h"

namespace kelv::capture {

Capture Capture::create(const Params& p, platform::Clock& clk) {
  Capture c;
  c.auth = p.args.auth;
  c.session_id = p.args.session_id;
  c.prev_hash = p.prev_hash;
  c.seq = p.seq;
  c.shots_per_block = p.args.screenshots_per_block;
  c.blur = p.args.blur;
  c.idle_secs = idle_secs_from_minutes(p.args.idle_minutes);
  c.block_secs = p.block_secs;
  c.base_elapsed = base_elapsed_from(p.args.base_elapsed_secs);
  c.block_start_ns = clk.wall_nanos();
  c.started_boot_ns = clk.boottime_nanos();
  c.block_clock = clock::ClockSample::now(clk);
  c.queue_dir = p.queue_dir;
  c.planned_shots = plan_shots(c.shots_per_block, c.block_secs);
  return c;
}

void Capture::roll_over(int64_t end_ns, const clock::ClockSample& end_clock,
                        const std::string& hash) {
  seq = seq + 1;
  prev_hash = hash;
  block_start_ns = end_ns;
  block_clock = end_clock;
  keyboard_secs.clear();
  mouse_secs.clear();
  probe_active_secs.clear();
  synthetic_secs.clear();
  pending_shots.clear();
  app_usage.clear();
  url_usage.clear();
  planned_shots = plan_shots(shots_per_block, block_secs);
  fired_shots.clear();
  shot_attempts.clear();
}

int64_t Capture::timeline_ns_at(uint64_t boot_ns, int64_t wall_ns) const {
  if (block_clock.boot_ns == 0 || boot_ns < block_clock.boot_ns)
    return std::max(block_start_ns, wall_ns);
  const __int128 t = static_cast<__int128>(block_start_ns) + (boot_ns - block_clock.boot_ns);
  return t > std::numeric_limits<int64_t>::max() ? std::numeric_limits<int64_t>::max()
                                                 : static_cast<int64_t>(t);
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
}  // namespace

std::expected<void, Error> check_begin_args(const BeginArgs& a) {
  if (!util::backend_allowed(a.auth.backend))
    return std::unexpected(Error{Error::Kind::BackendNotAllowed});
  if (is_blank(a.auth.token)) return std::unexpected(Error{Error::Kind::MissingToken});
  // The id names files in the queue directory, so it is checked before anything changes.
  if (!session_id_valid(a.session_id)) return std::unexpected(Error{Error::Kind::InvalidSessionId});
  return {};
}

}  // namespace kelv::capture
