#include "sync/retention.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>

#include "record/block.h"
#include "sync/engine.h"
#include "sync/loop.h"
#include "sync/queue_files.h"

namespace kelv::sync {
namespace fs = std::filesystem;

namespace {

constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerSec = 1000000000;

std::optional<uint64_t> digits_value(std::string_view s) {
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

int64_t floor_div(int64_t a, int64_t b) {
  return a / b - (a % b < 0);
}

// A file's modification time in milliseconds since the epoch, saturated far beyond any clock.
int64_t mtime_millis(const struct stat& st) {
  constexpr int64_t kLimit = INT64_MAX / 1000 - 1;
  const int64_t secs = std::clamp<int64_t>(st.st_mtim.tv_sec, -kLimit, kLimit);
  return secs * 1000 + st.st_mtim.tv_nsec / kNsPerMs;
}

// A directory entered by the sweep: a real directory, not a link to one.
bool is_real_dir(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Applies the week's rule to one plain file; `name_ms` is the time its name holds, if any.
void sweep_kept_file(const fs::path& file, std::optional<int64_t> name_ms, int64_t now_ns) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  const int64_t now_ms = floor_div(now_ns, kNsPerMs);
  std::optional<int64_t> from;
  for (const std::optional<int64_t> t : {name_ms, std::optional<int64_t>(mtime_millis(st))})
    if (t && *t <= now_ms) from = std::max(from.value_or(INT64_MIN), *t);
  if (!from) {
    const int64_t secs = floor_div(now_ns, kNsPerSec);
    const struct timespec now = {secs, now_ns - secs * kNsPerSec};
    const struct timespec times[2] = {now, now};
    (void)::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW);
    return;
  }
  if (now_ms - *from > kOrphanMaxAgeSecs * 1000) {
    // Unlinking a name never follows it: a file swapped for a link meanwhile loses only the link.
    std::error_code ec;
    fs::remove(file, ec);
  }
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

bool is_set_aside_name(std::string_view name) {
  // A block refused again while an earlier copy is still kept gets ".1", ".2", … appended.
  if (const size_t dot = name.rfind('.'); dot != std::string_view::npos) {
    const std::string_view suffix = name.substr(dot + 1);
    if (!suffix.empty() && suffix.size() <= 3 && suffix.front() != '0' &&
        std::all_of(suffix.begin(), suffix.end(), [](char c) { return c >= '0' && c <= '9'; }))
      name = name.substr(0, dot);
  }
  const std::string n(name);
  return record::is_safe_member_name(n) &&
         (record::is_block_file_name(n) || record::is_shot_file_name(n));
}

bool is_account_key(std::string_view name) {
  return name.size() == 16 && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

void sweep_local_shots(const fs::path& shots_dir, int64_t now_ns) {
  if (!is_real_dir(shots_dir)) return;
  for (const auto& e : list_dir(shots_dir))
    if (const auto ms = local_shot_millis(e.name)) sweep_kept_file(e.path, ms, now_ns);
}

void sweep_rejected(const fs::path& dir, int64_t now_ns) {
  if (!is_real_dir(dir)) return;
  for (const auto& e : list_dir(dir))
    if (is_set_aside_name(e.name)) sweep_kept_file(e.path, std::nullopt, now_ns);
}

void sweep_account_folders(const fs::path& users_dir, int64_t now_ns) {
  for (const auto& e : list_dir(users_dir)) {
    if (!is_account_key(e.name) || !is_real_dir(e.path)) continue;
    sweep_local_shots(e.path / "shots", now_ns);
    sweep_rejected(e.path / "rejected", now_ns);
  }
}

void Engine::sweep_kept_files() {
  constexpr int64_t kDay = 86400;
  const int64_t now_ns = deps_.clock.wall_nanos();
  const int64_t now = floor_div(now_ns, kNsPerSec);
  const int64_t last = kept_swept_at_.load();
  // A clock set back counts as a day gone by too, so the sweep never waits for it to catch up.
  if (last != INT64_MIN && now >= last && now - last < kDay) return;
  kept_swept_at_.store(now);
  if (const auto root = deps_.app.data_dir()) sweep_account_folders(*root / "users", now_ns);
  if (const auto legacy = legacy_queue_dir()) sweep_rejected(rejected_dir_of(*legacy), now_ns);
}

}  // namespace kelv::sync
