#include "sync/retention.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <charconv>

#include "record/block.h"
#include "sync/engine.h"
#include "sync/loop.h"
#include "sync/queue_files.h"

namespace kelv::sync {
namespace fs = std::filesystem;

namespace {

std::optional<uint64_t> digits_value(std::string_view s) {
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<int64_t> local_shot_millis(std::string_view name) {
  constexpr std::string_view kWebp = ".webp";
  if (!name.ends_with(kWebp) || name.find('/') != std::string_view::npos) return std::nullopt;
  const std::string_view stem = name.substr(0, name.size() - kWebp.size());
  const size_t last = stem.rfind('-');
  if (last == std::string_view::npos) return std::nullopt;
  const std::string_view monitor = stem.substr(last + 1);
  if (!monitor.starts_with('m') || !digits_value(monitor.substr(1))) return std::nullopt;
  const std::string_view before = stem.substr(0, last);
  const size_t prev = before.rfind('-');
  // A session id comes first, so the time always follows a "-".
  if (prev == std::string_view::npos || prev == 0) return std::nullopt;
  const auto ms = digits_value(before.substr(prev + 1));
  if (!ms || *ms > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(*ms);
}

void sweep_local_shots(const fs::path& shots_dir, int64_t now_secs) {
  const int64_t now_ms = now_secs * 1000;
  for (const auto& e : list_dir(shots_dir)) {
    const auto ms = local_shot_millis(e.name);
    if (!ms || !is_plain_file(e.path)) continue;
    if (*ms < now_ms && now_ms - *ms > kOrphanMaxAgeSecs * 1000) {
      std::error_code ec;
      fs::remove(e.path, ec);
    }
  }
}

void sweep_rejected(const fs::path& dir, int64_t now_secs) {
  for (const auto& e : list_dir(dir)) {
    if (!e.name.starts_with("block-") && !e.name.starts_with("shot-")) continue;
    struct stat st {};
    if (::lstat(e.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const int64_t set_aside_at = static_cast<int64_t>(st.st_mtim.tv_sec);
    if (set_aside_at > now_secs) {
      const struct timespec times[2] = {{now_secs, 0}, {now_secs, 0}};
      (void)::utimensat(AT_FDCWD, e.path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    } else if (now_secs - set_aside_at > kOrphanMaxAgeSecs) {
      std::error_code ec;
      fs::remove(e.path, ec);
    }
  }
}

void Engine::sweep_kept_files(const fs::path& queue_dir, bool now_anyway) {
  constexpr int64_t kDay = 86400;
  const int64_t now = deps_.clock.wall_secs();
  const int64_t last = kept_swept_at_.load();
  // A clock set back counts as a day gone by too, so the sweep never waits for it to catch up.
  if (!now_anyway && last != INT64_MIN && now >= last && now - last < kDay) return;
  kept_swept_at_.store(now);
  sweep_local_shots(record::shots_dir_of(queue_dir), now);
  sweep_rejected(rejected_dir_of(queue_dir), now);
  if (auto legacy = legacy_queue_dir()) sweep_rejected(rejected_dir_of(*legacy), now);
}

}  // namespace kelv::sync
