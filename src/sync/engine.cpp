// The engine's construction and the queue commands: counting the queue, listing the local
// screenshots with what became of each, and the manual flush.
#include "sync/engine.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include "sync/queue_files.h"
#include "sync/scope.h"
#include "util/atomic_file.h"
#include "util/crypto.h"
#include "util/endpoints.h"
#include "util/time_text.h"

namespace kelv::sync {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr size_t kShotsListed = 24;

// A whole decimal number with an optional leading "+" (and "-" for signed types); none
// otherwise.
template <typename T>
std::optional<T> parse_whole(std::string_view s) {
  const bool plus = s.starts_with('+');
  if (plus) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  const bool digit = s.front() >= '0' && s.front() <= '9';
  if (!digit && (plus || !std::is_signed_v<T> || s.front() != '-')) return std::nullopt;
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

struct Candidate {
  int64_t ms;
  uint32_t monitor;
  fs::path path;
};

std::optional<Candidate> candidate_of(const DirEntry& e) {
  if (!e.name.ends_with(".webp")) return std::nullopt;
  const std::string stem = e.name.substr(0, e.name.size() - 5);
  const size_t last = stem.rfind('-');
  if (last == std::string::npos) return std::nullopt;
  std::string_view monitor_part = std::string_view(stem).substr(last + 1);
  while (monitor_part.starts_with('m')) monitor_part.remove_prefix(1);
  const std::string_view before = std::string_view(stem).substr(0, last);
  const size_t prev = before.rfind('-');
  const std::string_view ms_part =
      prev == std::string_view::npos ? before : before.substr(prev + 1);
  const auto monitor = parse_whole<uint32_t>(monitor_part);
  const auto ms = parse_whole<int64_t>(ms_part);
  if (!monitor || !ms) return std::nullopt;
  return Candidate{*ms, *monitor, e.path};
}

std::map<ShotKey, BlockId> queue_map(const fs::path& queue_dir) {
  std::map<ShotKey, BlockId> map;
  for (const auto& e : list_dir(queue_dir)) {
    if (!is_block_file_name(e.name)) continue;
    auto text = read_queue_file(e.path);
    if (!text) continue;
    const json j = json::parse(*text, nullptr, false);
    if (!j.is_object()) continue;
    const BlockId id{string_member(j, "sessionId"), low_u32(j, "seq")};
    if (!j.contains("shots") || !j["shots"].is_array()) continue;
    for (const auto& s : j["shots"]) {
      const std::string file = string_member(s, "file");
      if (!is_shot_of_block(file, e.name)) continue;
      if (!s.is_object() || !s.contains("takenAt") || !s["takenAt"].is_string()) continue;
      if (!is_plain_file(queue_dir / file)) continue;
      const auto ms = util::parse_rfc3339_millis(s["takenAt"].get<std::string>());
      if (!ms) continue;
      map[{*ms, low_u32(s, "monitorIndex")}] = id;
    }
  }
  return map;
}

}  // namespace

Engine::Engine(Deps deps) : deps_(deps) {}

Engine::~Engine() {
  stop();
}

void Engine::wake() {
  status_.wake();
}

std::expected<void, std::string> Engine::set_sync_auth(const record::ServiceAuth& auth) {
  if (!auth.token.empty() && !util::backend_allowed(auth.backend))
    return std::unexpected(std::string("backend not allowed"));
  set_scope(auth.token);
  status_.set_auth(auth);
  return {};
}

Waiting Engine::waiting() {
  const auto dir = queue_dir();
  if (!dir) return {};
  return Waiting{pending_count(*dir), held_.summary(*dir).seconds};
}

uint32_t Engine::queue_count() {
  const auto dir = queue_dir();
  return dir ? pending_count(*dir) : 0;
}

uint32_t Engine::pending_count(const fs::path& dir) {
  const HeldSummary held = held_.summary(dir);
  return count_blocks(dir) + spare_count(dir) + held.blocks - held.refused;
}

json Engine::local_shots(const std::set<ShotKey>& live) {
  json out = json::array();
  const auto root = deps_.app.data_dir();
  const auto key = current_scope();
  if (!root || !key) return out;
  const fs::path user_dir = *root / "users" / *key;

  std::vector<Candidate> candidates;
  for (const auto& e : list_dir(user_dir / "shots"))
    if (auto c = candidate_of(e)) candidates.push_back(std::move(*c));
  // Newest first; shots of the same moment in a fixed order, whatever the directory's order.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.ms != b.ms ? a.ms > b.ms : a.path.filename() > b.path.filename();
  });
  if (candidates.size() > kShotsListed) candidates.resize(kShotsListed);
  if (candidates.empty()) return out;

  const fs::path qdir = scope::queue_dir(*root, *key);
  const auto queued = queue_map(qdir);
  // Screenshots of blocks the service refused were never stored there: they are kept beside the
  // queue with their block and must not read as uploaded.
  const auto refused = queue_map(rejected_dir_of(qdir));
  const auto in_flight = flush_locks_.uploading();

  for (const auto& c : candidates) {
    // The shots directory is the member's too: a link or a pipe there is never followed.
    auto bytes = read_queue_file(c.path);
    if (!bytes) continue;
    auto taken_at = util::rfc3339_from_millis(c.ms);
    if (!taken_at) taken_at = util::rfc3339_from_nanos(deps_.clock.wall_nanos());
    std::string status = "uploaded";
    if (auto it = queued.find({c.ms, c.monitor}); it != queued.end()) {
      status = in_flight && *in_flight == it->second ? "uploading" : "pending";
    } else if (live.count({c.ms, c.monitor})) {
      status = "pending";
    } else if (refused.count({c.ms, c.monitor})) {
      status = "refused";
    }
    out.push_back({{"dataUrl", "data:image/webp;base64," + util::base64_encode(*bytes)},
                   {"monitorIndex", c.monitor},
                   {"status", status},
                   {"takenAt", taken_at.value_or("")}});
  }
  return out;
}

std::optional<uint32_t> Engine::flush_and_count(const record::ServiceAuth& auth,
                                                std::chrono::seconds timeout) {
  const auto dir = queue_dir();
  if (!dir) return std::nullopt;
  if (util::backend_allowed(auth.backend)) {
    // Blocks the disk did not take are saved now if it takes them, else sent directly after the
    // queue, with those of the spare queues.
    retry_held_writes();
    drain_spare(*dir);
    const auto held = flush_locks_.lock(*dir);
    if (flush_dir_locked(held, *dir, auth, timeout, false)) (void)post_kept(*dir, auth, timeout);
  }
  report_disk();
  return pending_count(*dir);
}

}  // namespace kelv::sync
