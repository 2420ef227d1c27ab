// Sealed blocks the disk did not take: written to a spare queue on another file system when one
// takes them, else kept in memory in the order they were sealed (their screenshots within a
// bound), written to the queue as soon as the disk takes them again, or posted straight to the
// service meanwhile, and reported to the member as a disk fault until nothing is waiting any
// more.
#include <set>

#include "record/chain.h"
#include "sync/engine.h"
#include "sync/queue_files.h"
#include "sync/upload.h"
#include "util/log.h"
#include "util/time_text.h"

namespace kelv::sync {
namespace fs = std::filesystem;

namespace {

std::pair<std::string, std::string> head_key(const fs::path& dir, const std::string& session) {
  return {normal_dir(dir).string(), session};
}

enum class Sent { delivered, refused, unknown, failed };

}  // namespace

void Engine::note_disk_fault(const fs::path& dir, const std::string& os_error) {
  const std::string text = disk_error_text(os_error);
  bool changed = false;
  {
    util::MutexLock lock(sync_lock_);
    changed = sync_.disk_error != text;
    sync_.disk_error = text;
    ++fault_seq_;
    fault_dir_ = dir;
    wrote_since_fault_ = false;
  }
  // Once per kind of fault: the same failure is tried again every few seconds.
  if (changed) util::log_line("sync", "sealed blocks are kept in memory: " + text);
}

void Engine::note_disk_ok() {
  util::MutexLock lock(sync_lock_);
  if (sync_.disk_error) wrote_since_fault_ = true;
}

void Engine::hold(const record::SealedBlock& s) {
  if (save_in_spare(s, sync_state().disk_error.value_or(""))) return;
  uint64_t dropped = 0;
  {
    util::MutexLock lock(held_lock_);
    held_.push_back(Kept{next_held_id_++, HeldBlock{s, false}, false, false});
    size_t bytes = 0;
    for (const auto& k : held_)
      for (const auto& shot : k.held.block.shots) bytes += shot.bytes.size();
    // Oldest first. A block being written or posted is left alone: its caller works on a copy
    // and puts it back.
    for (auto it = held_.begin(); bytes > kHeldShotBytesMax && it != held_.end();) {
      auto& shots = it->held.block.shots;
      if (it->busy || shots.empty()) {
        ++it;
        continue;
      }
      bytes -= shots.front().bytes.size();
      shots.erase(shots.begin());
      ++dropped;
    }
  }
  if (dropped == 0) return;
  {
    util::MutexLock lock(sync_lock_);
    sync_.shots_dropped =
        sync_.shots_dropped > UINT64_MAX - dropped ? UINT64_MAX : sync_.shots_dropped + dropped;
  }
  util::log_line("sync", std::to_string(dropped) + " screenshot" + (dropped == 1 ? "" : "s") +
                             " of blocks kept in memory let go to bound the memory they take");
}

uint32_t Engine::held_count(const std::optional<fs::path>& dir) {
  return held_summary(dir).blocks;
}

HeldSummary Engine::held_summary(const std::optional<fs::path>& dir) {
  const auto want = dir ? std::optional(normal_dir(*dir)) : std::nullopt;
  util::MutexLock lock(held_lock_);
  HeldSummary out;
  for (const auto& k : held_) {
    if (want && normal_dir(k.held.block.queue_dir) != *want) continue;
    ++out.blocks;
    if (k.refused) ++out.refused;
    // A block the service has taken is tracked time that is safe; only its screenshots wait.
    if (!k.held.accepted) out.seconds += k.held.block.payload.credited_seconds;
    for (const auto& shot : k.held.block.shots) out.shot_bytes += shot.bytes.size();
  }
  return out;
}

void Engine::write_chain_head(const record::SealedBlock& s) {
  const auto key = head_key(s.queue_dir, s.session_id);
  if (s.final) {
    // The session's chain head is removed when it ends; a late retry must not bring it back, and
    // one in a spare queue goes with the session too.
    unwritten_heads_.erase(key);
    const std::string name = record::chain_file_name(s.session_id);
    if (record::is_safe_member_name(name)) {
      for (const auto& spare : spare_dirs(s.queue_dir)) {
        std::error_code ec;
        fs::remove(spare / name, ec);
      }
    }
    return;
  }
  const record::ChainHead head{s.seq + 1, s.payload.hash};
  if (!put_chain_head(s.queue_dir, s.session_id, head))
    unwritten_heads_[key] = head;
  else
    unwritten_heads_.erase(key);
}

std::expected<void, std::string> Engine::put_chain_head(const fs::path& dir,
                                                        const std::string& session,
                                                        const record::ChainHead& head) {
  const std::string name = record::chain_file_name(session);
  const auto w = writer().write(dir / name, record::chain_head_text(head));
  if (w) return w;
  note_disk_fault(dir, w.error());
  // Where the chain stands matters as much as the blocks: a restart resumes from it.
  if (auto spare = spare_for_writing(dir);
      spare && writer().write(*spare / name, record::chain_head_text(head)))
    return {};
  return w;
}

std::optional<record::ChainHead> Engine::furthest_head(const fs::path& dir,
                                                       const std::string& session) {
  auto best = record::read_chain_head(dir, session);
  for (const auto& spare : spare_dirs(dir))
    if (auto h = record::read_chain_head(spare, session); h && (!best || h->seq > best->seq))
      best = h;
  return best;
}

void Engine::retry_chain_heads() {
  for (auto it = unwritten_heads_.begin(); it != unwritten_heads_.end();) {
    const fs::path dir = it->first.first;
    const std::string& session = it->first.second;
    // A flush may have moved the head on meanwhile; heads only ever move forward.
    if (const auto on_disk = furthest_head(dir, session);
        on_disk && on_disk->seq >= it->second.seq) {
      it = unwritten_heads_.erase(it);
      continue;
    }
    if (!put_chain_head(dir, session, it->second))
      ++it;
    else
      it = unwritten_heads_.erase(it);
  }
}

bool Engine::retry_held_writes() {
  util::MutexLock chain(chain_lock_);
  return write_held_locked();
}

bool Engine::write_held_locked() {
  retry_chain_heads();
  for (;;) {
    uint64_t id = 0;
    record::SealedBlock block;
    {
      util::MutexLock lock(held_lock_);
      if (held_.empty()) return true;
      // Oldest first: a younger block never reaches the queue before an older one.
      if (held_.front().busy) return false;
      held_.front().busy = true;
      id = held_.front().id;
      block = held_.front().held.block;
    }
    const auto w = write_block(writer(), block);
    if (!w) note_disk_fault(block.queue_dir, w.error());
    const bool saved = w || save_in_spare(block, w.error());
    {
      util::MutexLock lock(held_lock_);
      for (auto it = held_.begin(); it != held_.end(); ++it) {
        if (it->id != id) continue;
        if (saved)
          held_.erase(it);
        else
          it->busy = false;
        break;
      }
    }
    if (!saved) return false;
    if (w) note_disk_ok();
  }
}

std::expected<bool, SyncError> Engine::post_held(std::chrono::seconds timeout) {
  {
    util::MutexLock lock(held_lock_);
    if (posting_held_) return false;
    posting_held_ = true;
  }
  struct Done {
    Engine& e;
    ~Done() {
      util::MutexLock lock(e.held_lock_);
      e.posting_held_ = false;
    }
  } done{*this};

  // At exit nothing is posted: the kept blocks wait as they are.
  const std::expected<bool, SyncError> stopped =
      std::unexpected(SyncError{SyncError::Kind::cancelled, 0, {}});
  if (stopping()) return stopped;
  auto client = http_.make_client(timeout);
  if (!client) return std::unexpected(SyncError{SyncError::Kind::http_client, 0, {}});

  std::set<uint64_t> passed;  // blocks of sessions the service does not know yet
  for (;;) {
    if (stopping()) return stopped;
    uint64_t id = 0;
    HeldBlock h;
    {
      util::MutexLock lock(held_lock_);
      auto it = held_.begin();
      while (it != held_.end() && (it->refused || passed.count(it->id))) ++it;
      if (it == held_.end()) return true;
      // Only a write to the queue makes a kept block busy here (one post run at a time). Going
      // past it would post a younger block first; the next pass posts or finds it queued.
      if (it->busy) return false;
      it->busy = true;
      id = it->id;
      h = it->held;
    }
    record::SealedBlock& s = h.block;
    Sent sent = Sent::delivered;
    SyncError error;
    if (!h.accepted) {
      const PostOutcome out =
          post_block(**client, s.backend, s.token, s.session_id, record::to_json(s.payload));
      if (out.kind == PostOutcome::Kind::accepted) {
        h.accepted = true;
      } else {
        sent = out.kind == PostOutcome::Kind::rejected  ? Sent::refused
               : out.kind == PostOutcome::Kind::unknown ? Sent::unknown
                                                        : Sent::failed;
        error = failure(out.error);
      }
    }
    // What the service has taken, or refused for good, is dropped from the kept block at once,
    // so a retry sends only what is still owed; a part that fails for now, or a stop, leaves the
    // block kept with the rest.
    const auto may_send = [&] {
      if (sent == Sent::delivered && stopping()) {
        sent = Sent::failed;
        error = stopped.error();
      }
      return sent == Sent::delivered;
    };
    const auto part_done = [&](const PartOutcome& part, SyncError::Kind kind, const char* what) {
      if (part.kind == PartOutcome::Kind::failed) {
        sent = Sent::failed;
        error = failure(SyncError{kind, 0, {}});
        return false;
      }
      if (part.kind == PartOutcome::Kind::refused)
        log_dropped_part(what, s.session_id, s.seq, part);
      return true;
    };
    while (!s.shots.empty() && may_send()) {
      const auto& shot = s.shots.front();
      if (part_done(upload_shot(http_, s.backend, s.token, s.session_id, s.seq, shot.monitor_index,
                                util::rfc3339_from_nanos(shot.taken_at_ns).value_or(""), shot.bytes,
                                s.blur),
                    SyncError::Kind::screenshot, "a screenshot"))
        s.shots.erase(s.shots.begin());
    }
    const std::string& start = s.payload.block_start;
    const std::string session_id = s.session_id;  // `s` is moved back into the list below
    const uint32_t seq = s.seq;
    const uint64_t credited = s.payload.credited_seconds;
    if (!s.apps.empty() && may_send() &&
        part_done(sync_app_usage(http_, s.backend, s.token, s.session_id, start, s.apps),
                  SyncError::Kind::app_usage, "the application usage"))
      s.apps.clear();
    if (!s.urls.empty() && may_send() &&
        part_done(sync_url_usage(http_, s.backend, s.token, s.session_id, start, s.urls),
                  SyncError::Kind::url_usage, "the web usage"))
      s.urls.clear();
    {
      util::MutexLock lock(held_lock_);
      for (auto it = held_.begin(); it != held_.end(); ++it) {
        if (it->id != id) continue;
        it->busy = false;
        if (sent == Sent::delivered) {
          held_.erase(it);
        } else {
          it->held = std::move(h);
          // A refused block is not posted again; it waits for the disk, where the queue's own
          // rules for refused blocks apply.
          it->refused = sent == Sent::refused;
        }
        break;
      }
    }
    if (sent == Sent::refused) note_refused({session_id, seq}, credited);
    if (sent == Sent::unknown) passed.insert(id);
    if (sent == Sent::failed) return std::unexpected(error);
  }
}

void Engine::deliver_held(const record::SealedBlock& s) {
  if (s.final) {
    // The last block of a session waits for the next pass, which runs soon.
    emit_state();
    wake();
    return;
  }
  auto held = try_lock_dir(s.queue_dir);
  if (!held) {
    // A flush of the queue runs; the kept blocks follow at the next pass, so nothing is posted
    // twice at once and the older queued blocks go first.
    emit_state();
    return;
  }
  // The blocks already on disk are older: they go first, then the kept ones in sealing order.
  auto outcome = flush_dir_locked(*held, s.queue_dir, s.backend, s.token, kSyncBlockTimeout, false);
  if (outcome) {
    if (auto posted = post_held(kSyncBlockTimeout); !posted)
      outcome = std::unexpected(posted.error());
  }
  held.reset();
  report_disk();
  // At exit the kept blocks stay as they are, and nothing is learnt about the service.
  if (!outcome && is_cancelled(outcome.error())) return;
  if (!outcome) {
    // As for any fresh block: a block the service did not take means "offline"; a block it took
    // with something else failing says what failed.
    const auto kind = outcome.error().kind;
    const bool after_block = kind == SyncError::Kind::screenshot ||
                             kind == SyncError::Kind::app_usage ||
                             kind == SyncError::Kind::url_usage;
    outcome =
        std::unexpected(after_block ? outcome.error() : SyncError{SyncError::Kind::offline, 0, {}});
  }
  note_outcome(outcome);
}

void Engine::prepare_queue_dir(const fs::path& dir) {
  if (auto made = writer().make_dirs(dir); !made) {
    note_disk_fault(dir, made.error());
    if (auto spare = spare_for_writing(dir)) {
      util::MutexLock lock(sync_lock_);
      spare_saved_ = true;
    }
    report_disk();
    return;
  }
  // What waits in a spare queue comes back first, chain heads included, so the capture resumes
  // its chain from the queue.
  drain_spare(dir);
}

void Engine::report_disk() {
  std::optional<std::string> error;
  fs::path dir;
  bool wrote = false;
  uint64_t seen = 0;
  {
    util::MutexLock lock(sync_lock_);
    error = sync_.disk_error;
    dir = fault_dir_;
    wrote = wrote_since_fault_;
    seen = fault_seq_;
  }
  if (!error) return;
  bool clear = false;
  if (held_count() == 0) {
    clear = wrote;
    if (!clear && !dir.empty() && writer().make_dirs(dir)) {
      clear = writer().write(dir / kProbeName, "ok").has_value();
      std::error_code ec;
      fs::remove(dir / kProbeName, ec);
    }
  }
  const HeldSummary kept = held_summary();
  bool notify = false;
  {
    util::MutexLock lock(sync_lock_);
    // A write that failed meanwhile is a fault of its own, which this check did not see.
    if (fault_seq_ != seen) clear = false;
    if (clear) {
      sync_.disk_error.reset();
      fault_noticed_ = false;
      spare_saved_ = false;
    } else if (!fault_noticed_ && (kept.blocks > 0 || !spare_saved_)) {
      // Time safe in a spare queue needs no action from the member; time in memory does.
      fault_noticed_ = true;
      notify = true;
    }
  }
  if (clear) util::log_line("sync", "the disk takes sealed blocks again");
  if (notify) deps_.app.notify(kDiskNoticeTitle, disk_notice_body(*error, kept.seconds));
  if (clear || notify) emit_state();
}

void Engine::settle_held_at_exit() {
  // No request goes out here: exit is never held back by the network. The disk is asked once
  // more, the queue first, then the spare queues.
  retry_held_writes();
  const HeldSummary left = held_summary();
  if (left.blocks > 0) {
    const auto error = sync_state().disk_error.value_or("disk: not written");
    util::log_line("sync", std::to_string(left.blocks) + " sealed block" +
                               (left.blocks == 1 ? "" : "s") + " (" + duration_words(left.seconds) +
                               " of tracked time) could not be saved before exit: " + error);
    bool first = false;
    {
      util::MutexLock lock(sync_lock_);
      first = !unsaved_noticed_;
      unsaved_noticed_ = true;
      // This notice says it all; the one asking to keep the program open comes too late.
      fault_noticed_ = true;
    }
    if (first && left.seconds > 0)
      deps_.app.notify(kUnsavedNoticeTitle, unsaved_notice_body(error, left.seconds));
    emit_state();
  }
  report_disk();
}

}  // namespace kelv::sync
