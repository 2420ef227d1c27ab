#include "capture/seal.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

#include "capture/engine.h"
#include "capture/shots.h"
#include "record/chain.h"
#include "util/thread_annotations.h"
#include "util/time_text.h"

namespace kelv::capture {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int64_t kNs = 1000000000;
constexpr int64_t kPauseDefinitionSecs = 3;

int64_t saturate(__int128 v) {
  constexpr auto lo = std::numeric_limits<int64_t>::min();
  constexpr auto hi = std::numeric_limits<int64_t>::max();
  return v < lo ? lo : v > hi ? hi : static_cast<int64_t>(v);
}

size_t count_in(const std::set<int64_t>& s, int64_t lo, int64_t hi) {
  return static_cast<size_t>(std::distance(s.lower_bound(lo), s.upper_bound(hi)));
}

std::string time_text(int64_t ns) {
  return util::rfc3339_from_nanos(ns).value_or("");
}

}  // namespace

double share_pct(int64_t n, int64_t length) {
  const double p = std::min(static_cast<double>(n) / static_cast<double>(length) * 100.0, 100.0);
  return std::round(p * 100.0) / 100.0;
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
  b.hash = record::chain_hash(in.prev_hash, b, in.session_id);
  return b;
}

void Engine::finalize_block(bool final) {
  record::SealedBlock s;
  record::QueuedBlock queued;
  {
    util::MutexLock seal(seal_lock_);
    // What the session's record says, then where its chain stands on disk: the files are read
    // before the record is locked again, so the input callback never waits for the disk.
    std::filesystem::path queue_dir;
    std::string session_id;
    record::ChainHead at;
    {
      util::MutexLock lock(capture_lock_);
      if (!capture_) return;
      if (!final && !active_.load()) return;
      queue_dir = capture_->queue_dir;
      session_id = capture_->session_id;
      at = {capture_->seq, capture_->prev_hash};
    }
    const record::ChainHead position = deps_.sink.chain_position(queue_dir, session_id, at);
    std::optional<std::string> jiggler = scan_for_jiggler();
    {
      util::MutexLock lock(capture_lock_);
      if (!capture_ || capture_->session_id != session_id || capture_->queue_dir != queue_dir)
        return;  // replaced meanwhile; the new session's blocks are its own
      if (!final && !active_.load()) return;
      Capture& c = *capture_;
      if (c.seq == at.seq && c.prev_hash == at.prev_hash) {
        c.seq = position.seq;
        c.prev_hash = position.prev_hash;
      }
      const clock::ClockSample sample = clock::ClockSample::now(deps_.clock);
      // The block ends when as much time has really passed since its start as the boot-time
      // clock measured, not when the wall clock says: a wall clock set back an hour would end it
      // before it began, and the service refuses that. What the wall clock did is the skew.
      const int64_t end_ns = c.timeline_ns_at(sample.boot_ns, sample.wall_ms * 1000000);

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
      s.apps = record::usage_pairs(c.app_usage);
      s.urls = record::usage_pairs(c.url_usage);
      s.auth = c.auth;
      s.session_id = c.session_id;
      s.blur = c.blur;
      s.seq = c.seq;
      s.queue_dir = c.queue_dir;
      s.final = final;

      if (final) {
        c.app_usage.clear();
        c.url_usage.clear();
      } else {
        // The next block begins at the exact instant this one ended.
        c.roll_over(end_ns, sample, s.payload.hash);
      }
    }
    // Queued inside the seal lock, so blocks are queued and chain heads moved in the order the
    // blocks were sealed; delivered outside it, so the network never holds up the next seal.
    queued = deps_.sink.queue(s);
  }
  deps_.sink.deliver(s, queued);
}

}  // namespace kelv::capture
