#include "capture/seal.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

#include "capture/jiggler.h"
#include "capture/session.h"
#include "capture/shots.h"
#include "platform/clock.h"
#include "sync/engine.h"
#include "sync/flush.h"
#include "sync/queue_files.h"
#include "sync/state.h"
#include "sync/storage.h"
#include "sync/upload.h"
#include "util/atomic_file.h"
#include "util/crypto.h"
#include "util/log.h"
#include "util/time_text.h"

namespace kelv::capture {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Serialises sealing (from the ticker and from `end`) with the flush's chain head updates, so
// chain heads only ever move forward.
std::mutex SEAL_LOCK;

constexpr int64_t kNs = 1000000000;
constexpr int64_t kPauseDefinitionSecs = 3;

int64_t saturate(__int128 v) {
  constexpr auto lo = std::numeric_limits<int64_t>::min();
  constexpr auto hi = std::numeric_limits<int64_t>::max();
  return v < lo ? lo : v > hi ? hi : static_cast<int64_t>(v);
}

int64_t floor_secs(int64_t ns) {
  return ns / kNs - (ns % kNs < 0);
}

size_t count_in(const std::set<int64_t>& s, int64_t lo, int64_t hi) {
  return static_cast<size_t>(std::distance(s.lower_bound(lo), s.upper_bound(hi)));
}

// Everything a sealed block takes out of the record, for the work done without its lock.
struct Sealed {
  BlockPayload payload;
  std::vector<PendingShot> shots;
  UsagePairs apps;
  UsagePairs urls;
  std::string token;
  std::string backend;
  std::string session_id;
  bool blur = false;
  uint32_t seq = 0;
  fs::path queue_dir;
};

std::optional<json> read_json(const fs::path& p) {
  auto text = sync::read_regular_file(p);
  if (!text) return std::nullopt;
  json j = json::parse(*text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  return j;
}

// Brings the record's chain position up to what is on disk. A flush may have moved the chain
// head past a block that an interrupted run had queued; and a queued block sealed at the
// record's very position, from the same predecessor, was sealed by a run that ended before it
// could move the chain head on. Either way the chain continues after that block instead of
// sealing a second, different block at the same position.
void catch_up(Capture& c) {
  if (c.queue_dir.empty() || !sync::is_safe_member_name(chain_file_name(c.session_id))) return;
  if (auto text = sync::read_regular_file(c.queue_dir / chain_file_name(c.session_id))) {
    if (auto head = parse_chain_head(*text); head && head->seq > c.seq) {
      c.seq = head->seq;
      c.prev_hash = head->prev_hash;
    }
  }
  for (;;) {
    const auto j = read_json(c.queue_dir / block_file_name(block_base(c.session_id, c.seq)));
    if (!j || sync::string_member(*j, "sessionId") != c.session_id) return;
    const json block = j->contains("block") ? (*j)["block"] : json();
    const std::string hash = sync::string_member(block, "hash");
    if (hash.empty() || sync::string_member(block, "prevHash") != c.prev_hash ||
        !block.contains("sequenceNo") || block["sequenceNo"] != c.seq)
      return;
    c.prev_hash = hash;
    if (c.seq == UINT32_MAX) return;
    ++c.seq;
  }
}

std::string time_text(int64_t ns) {
  return util::rfc3339_from_nanos(ns).value_or("");
}

// Writes the block to its queue directory: the screenshots first, then the block file, each
// atomically, so a block file never names a screenshot that is not there. A queued block file
// is never replaced. `shot_paths` gets the written path of each screenshot (empty when that
// one could not be written). Answers the block file's path once it is written.
std::optional<fs::path> queue_block(const Sealed& s, std::vector<fs::path>& shot_paths) {
  shot_paths.assign(s.shots.size(), fs::path());
  if (auto made = util::create_private_dirs(s.queue_dir); !made) {
    util::log_line("capture", "could not create the queue directory: " + made.error());
    return std::nullopt;
  }
  std::string base = block_base(s.session_id, s.seq);
  std::error_code ec;
  for (int k = 1; fs::exists(s.queue_dir / block_file_name(base), ec); ++k)
    base = block_base(s.session_id, s.seq) + "." + std::to_string(k);

  BlockFile file;
  file.app_usage = s.apps;
  file.block = s.payload;
  file.blur = s.blur;
  file.seq = s.seq;
  file.session_id = s.session_id;
  file.url_usage = s.urls;
  for (size_t i = 0; i < s.shots.size(); ++i) {
    const std::string name = shot_file_name(base, i);
    if (auto w = util::write_file_atomic(s.queue_dir / name, s.shots[i].bytes); !w) {
      util::log_line("capture", "could not queue a screenshot: " + w.error());
      continue;
    }
    shot_paths[i] = s.queue_dir / name;
    file.shots.push_back({name, s.shots[i].monitor_index, time_text(s.shots[i].taken_at_ns)});
  }
  const fs::path path = s.queue_dir / block_file_name(base);
  if (auto w = util::write_file_atomic(path, block_file_text(file)); !w) {
    util::log_line("capture", "could not queue block " + std::to_string(s.seq) + ": " + w.error());
    return std::nullopt;
  }
  return path;
}

fs::path normal(const fs::path& p) {
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Sends a freshly sealed block at once, then its screenshots and usage, then older queued
// blocks. The block is already queued (`block_file`), so whatever fails here is retried from
// the queue; what succeeds is taken out of it.
void deliver(const Sealed& s, const std::optional<fs::path>& block_file,
             const std::vector<fs::path>& shot_paths) {
  std::optional<sync::DirFlushLock> held;
  if (block_file) {
    held = sync::DirFlushLock::try_acquire(s.queue_dir);
    if (!held) {
      // A flush of this directory is running; the block waits for the next one instead of
      // being posted twice at once.
      sync::emit_state();
      return;
    }
    sync::set_uploading(sync::BlockId{s.session_id, s.seq});
  }
  if (!sync::sync_block(s.backend, s.token, s.session_id, s.payload)) {
    sync::set_uploading(std::nullopt);
    sync::emit_state();
    sync::note_attempt_result(false, "offline");
    return;
  }
  std::optional<std::string> failure;
  for (size_t i = 0; i < s.shots.size() && !failure; ++i) {
    const auto& shot = s.shots[i];
    if (!sync::upload_shot(s.backend, s.token, s.session_id, s.seq, shot.monitor_index,
                           time_text(shot.taken_at_ns), shot.bytes, s.blur)) {
      failure = "screenshot upload failed";
    } else if (!shot_paths[i].empty()) {
      std::error_code ec;
      fs::remove(shot_paths[i], ec);
    }
  }
  const std::string& start = s.payload.block_start;
  if (!failure && !s.apps.empty() &&
      !sync::sync_app_usage(s.backend, s.token, s.session_id, start, s.apps))
    failure = "app-usage sync failed";
  if (!failure && !s.urls.empty() &&
      !sync::sync_url_usage(s.backend, s.token, s.session_id, start, s.urls))
    failure = "url-usage sync failed";
  if (!failure && block_file) {
    std::error_code ec;
    fs::remove(*block_file, ec);
  }
  sync::set_uploading(std::nullopt);
  sync::note_attempt_result(!failure, failure);
  if (failure) return;

  const auto current = sync::queue_dir_for_current();
  if (!current) return;
  if (held && normal(*current) == normal(s.queue_dir)) {
    (void)sync::flush_dir_locked(*held, *current, s.backend, s.token, sync::kSyncBlockTimeout,
                                 false);
    return;
  }
  held.reset();
  if (auto other = sync::DirFlushLock::try_acquire(*current))
    (void)sync::flush_dir_locked(*other, *current, s.backend, s.token, sync::kSyncBlockTimeout,
                                 false);
}

}  // namespace

double share_pct(int64_t n, int64_t length) {
  const double p = std::min(static_cast<double>(n) / static_cast<double>(length) * 100.0, 100.0);
  return std::round(p * 100.0) / 100.0;
}

std::string chain_hash(const std::string& prev_hash, const BlockPayload& b,
                       const std::string& session_id) {
  const std::string text =
      fmt::format("{}|{}|{}|{}|{:.2f}|{:.2f}|{:.2f}|{}", session_id, b.sequence_no, b.block_start,
                  b.block_end, b.keyboard_pct, b.mouse_pct, b.activity_pct, b.idle_seconds);
  return util::sha256_hex(prev_hash + text);
}

BlockPayload seal_block(const SealInput& in) {
  static const std::set<int64_t> kNone;
  const auto& kb_secs = in.keyboard_secs ? *in.keyboard_secs : kNone;
  const auto& ms_secs = in.mouse_secs ? *in.mouse_secs : kNone;
  const auto& probe_secs = in.probe_active_secs ? *in.probe_active_secs : kNone;
  const auto& synth_secs = in.synthetic_secs ? *in.synthetic_secs : kNone;

  const auto& a = in.start_clock;
  const auto& z = in.end_clock;
  const int64_t wall_delta =
      saturate(static_cast<__int128>(static_cast<__int128>(z.wall_ms) - a.wall_ms) * 1000000);
  const __int128 boot_delta = z.boot_ns > a.boot_ns ? z.boot_ns - a.boot_ns : 0;
  const __int128 mono_delta = z.mono_ns > a.mono_ns ? z.mono_ns - a.mono_ns : 0;
  const int64_t skew = saturate(static_cast<__int128>(wall_delta) - boot_delta);
  const __int128 suspended = boot_delta > mono_delta ? boot_delta - mono_delta : 0;
  const int64_t mono_secs = static_cast<int64_t>(mono_delta / kNs);
  int64_t length = mono_secs;
  if (mono_delta < kNs) {
    const int64_t wall_secs = saturate(static_cast<__int128>(in.end_ns) - in.block_start_ns) / kNs;
    length = std::max<int64_t>(wall_secs, 1);
  }

  const int64_t start_s = floor_secs(in.block_start_ns);
  const int64_t end_s = floor_secs(in.end_ns);
  std::vector<int64_t> active;
  for (const auto* set : {&kb_secs, &ms_secs, &probe_secs}) {
    for (auto it = set->lower_bound(start_s - (kPauseDefinitionSecs - 1));
         it != set->end() && *it <= end_s; ++it) {
      for (int64_t k = 0; k < kPauseDefinitionSecs; ++k) {
        const int64_t t = *it + k;
        if (t >= start_s && t <= end_s) active.push_back(t);
      }
    }
  }
  std::sort(active.begin(), active.end());
  const auto n_active =
      static_cast<int64_t>(std::unique(active.begin(), active.end()) - active.begin());
  const auto kb = static_cast<int64_t>(count_in(kb_secs, start_s, end_s));
  const auto ms = static_cast<int64_t>(count_in(ms_secs, start_s, end_s));

  int64_t synthetic = 0;
  for (int64_t t : synth_secs)
    if (!kb_secs.count(t) && !ms_secs.count(t)) ++synthetic;

  BlockPayload b;
  b.block_start = time_text(in.block_start_ns);
  b.block_end = time_text(in.end_ns);
  b.keyboard_pct = share_pct(kb, length);
  b.mouse_pct = share_pct(ms, length);
  b.activity_pct = share_pct(n_active, length);
  b.idle_seconds = std::max<int64_t>(length - n_active, 0);
  b.sequence_no = in.seq;
  b.prev_hash = in.prev_hash;
  b.jiggler_process = in.jiggler;
  b.credited_seconds = static_cast<uint64_t>(mono_secs);
  b.suspended_seconds = static_cast<uint64_t>(suspended / kNs);
  b.clock_skew_seconds = skew / kNs;
  b.pause_definition_secs = kPauseDefinitionSecs;
  b.synthetic_input_secs = synthetic;
  b.hash = chain_hash(in.prev_hash, b, in.session_id);
  return b;
}

void finalize_block(bool final) {
  Sealed s;
  std::optional<fs::path> block_file;
  std::vector<fs::path> shot_paths;
  {
    std::lock_guard seal(SEAL_LOCK);
    std::optional<std::string> jiggler = scan_for_jiggler();
    {
      std::lock_guard lock(CAPTURE_LOCK);
      if (!CAPTURE) return;
      if (!final && !ACTIVE.load()) return;
      Capture& c = *CAPTURE;
      catch_up(c);
      const int64_t end_ns = platform::clock().wall_nanos();
      const clock::ClockSample sample = clock::ClockSample::now();

      SealInput in;
      in.session_id = c.session_id;
      in.seq = c.seq;
      in.prev_hash = c.prev_hash;
      in.block_start_ns = c.block_start_ns;
      in.start_clock = c.block_clock;
      in.end_ns = end_ns;
      in.end_clock = sample;
      in.keyboard_secs = &c.keyboard_secs;
      in.mouse_secs = &c.mouse_secs;
      in.probe_active_secs = &c.probe_active_secs;
      in.synthetic_secs = &c.synthetic_secs;
      in.jiggler = std::move(jiggler);
      s.payload = seal_block(in);

      s.shots = std::exchange(c.pending_shots, {});
      for (const auto& [name, secs] : std::exchange(c.app_usage, {}))
        s.apps.emplace_back(name, secs);
      for (const auto& [name, secs] : std::exchange(c.url_usage, {}))
        s.urls.emplace_back(name, secs);
      s.token = c.token;
      s.backend = c.backend;
      s.session_id = c.session_id;
      s.blur = c.blur;
      s.seq = c.seq;
      s.queue_dir = c.queue_dir;

      if (!final) {
        c.seq = c.seq + 1;
        c.prev_hash = s.payload.hash;
        c.block_start_ns = end_ns;  // the next block begins at the exact instant this one ended
        c.block_clock = sample;
        c.keyboard_secs.clear();
        c.mouse_secs.clear();
        c.probe_active_secs.clear();
        c.synthetic_secs.clear();
        c.planned_shots = plan_shots(c.shots_per_block, c.block_secs);
        c.fired_shots.clear();
        c.shot_attempts.clear();
      }
    }

    block_file = queue_block(s, shot_paths);
    if (!final) {
      const ChainHead head{s.seq + 1, s.payload.hash};
      if (auto w = util::write_file_atomic(s.queue_dir / chain_file_name(s.session_id),
                                           chain_head_text(head));
          !w)
        util::log_line("capture", "could not write the chain head: " + w.error());
    }
  }

  if (final) {
    sync::emit_state();
    sync::wake();
    return;
  }
  deliver(s, block_file, shot_paths);
}

void advance_chain_past(const fs::path& dir, const std::string& session_id, uint32_t seq,
                        const std::string& prev_hash, const std::string& hash) {
  const std::string name = chain_file_name(session_id);
  if (!sync::is_safe_member_name(name) || seq == UINT32_MAX) return;
  std::lock_guard seal(SEAL_LOCK);
  auto text = sync::read_regular_file(dir / name);
  if (!text) return;
  const auto head = parse_chain_head(*text);
  if (!head || head->seq != seq || head->prev_hash != prev_hash) return;
  if (auto w = util::write_file_atomic(dir / name, chain_head_text({seq + 1, hash})); !w)
    util::log_line("capture", "could not move the chain head on: " + w.error());
}

}  // namespace kelv::capture
