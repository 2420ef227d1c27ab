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

enum class Sent { delivered, refused, unknown, failed };

}  // namespace

void Engine::hold(const record::SealedBlock& s) {
  const auto fault = status_.snapshot().disk_error;
  if (save_in_spare(s, fault ? error_text(*fault) : "")) return;
  const uint64_t dropped = held_.keep(s);
  if (dropped == 0) return;
  status_.count_dropped_shots(dropped);
  util::log_line("sync", std::to_string(dropped) + " screenshot" + (dropped == 1 ? "" : "s") +
                             " of blocks kept in memory let go to bound the memory they take");
}

void Engine::write_chain_head(UnwrittenHeads& unwritten, const record::SealedBlock& s) {
  if (s.final) {
    // The session's chain head is removed when it ends; a late retry must not bring it back, and
    // one in a spare queue goes with the session too.
    unwritten.forget(s.queue_dir, s.session_id);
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
  if (!put_chain_head(unwritten, s.queue_dir, s.session_id, head))
    unwritten.remember(s.queue_dir, s.session_id, head);
  else
    unwritten.forget(s.queue_dir, s.session_id);
}

std::expected<void, std::string> Engine::put_chain_head(UnwrittenHeads&, const fs::path& dir,
                                                        const std::string& session,
                                                        const record::ChainHead& head) {
  const std::string name = record::chain_file_name(session);
  const auto w = writer().write(dir / name, record::chain_head_text(head));
  if (w) return w;
  status_.disk_refused(dir, w.error());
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

void Engine::retry_chain_heads(UnwrittenHeads& unwritten) {
  auto& heads = unwritten.all();
  for (auto it = heads.begin(); it != heads.end();) {
    const fs::path dir = it->first.first;
    const std::string& session = it->first.second;
    // A flush may have moved the head on meanwhile; heads only ever move forward.
    if (const auto on_disk = furthest_head(dir, session);
        on_disk && on_disk->seq >= it->second.seq) {
      it = heads.erase(it);
      continue;
    }
    if (!put_chain_head(unwritten, dir, session, it->second))
      ++it;
    else
      it = heads.erase(it);
  }
}

bool Engine::retry_held_writes() {
  return chain_heads_.with_locked(
      [this](UnwrittenHeads& unwritten) { return write_held_locked(unwritten); });
}

bool Engine::write_held_locked(UnwrittenHeads& unwritten) {
  retry_chain_heads(unwritten);
  for (;;) {
    auto taken = held_.take_oldest();
    if (!taken) return taken.error() == HeldBlocks::NotTaken::none;
    const record::SealedBlock& block = taken->held.block;
    const auto w = write_block(writer(), block);
    if (!w) status_.disk_refused(block.queue_dir, w.error());
    const bool saved = w || save_in_spare(block, w.error());
    held_.give_back(taken->id, saved);
    if (!saved) return false;
    if (w) status_.disk_took();
  }
}

std::expected<bool, SyncError> Engine::post_held(std::chrono::seconds timeout) {
  if (!held_.begin_posting()) return false;
  struct Done {
    HeldBlocks& held;
    ~Done() { held.end_posting(); }
  } done{held_};

  // At exit nothing is posted: the kept blocks wait as they are.
  const std::expected<bool, SyncError> stopped =
      std::unexpected(SyncError{SyncError::Kind::cancelled, 0, {}});
  if (stopping()) return stopped;
  auto client = http_.make_client(timeout);
  if (!client) return std::unexpected(SyncError{SyncError::Kind::http_client, 0, {}});

  std::set<uint64_t> passed;  // blocks of sessions the service does not know yet
  for (;;) {
    if (stopping()) return stopped;
    auto taken = held_.take_to_post(passed);
    // A block another caller is writing to the queue: the next pass posts it or finds it queued.
    if (!taken) return taken.error() == HeldBlocks::NotTaken::none;
    const uint64_t id = taken->id;
    HeldBlock& h = taken->held;
    record::SealedBlock& s = h.block;
    Sent sent = Sent::delivered;
    SyncError error;
    if (!h.accepted) {
      const PostOutcome out =
          post_block(**client, s.auth, s.session_id, record::to_json(s.payload));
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
      if (part_done(upload_shot(http_, s.auth, s.session_id, s.seq, shot.monitor_index,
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
        part_done(sync_app_usage(http_, s.auth, s.session_id, start, s.apps),
                  SyncError::Kind::app_usage, "the application usage"))
      s.apps.clear();
    if (!s.urls.empty() && may_send() &&
        part_done(sync_url_usage(http_, s.auth, s.session_id, start, s.urls),
                  SyncError::Kind::url_usage, "the web usage"))
      s.urls.clear();
    if (sent == Sent::delivered)
      held_.give_back(id, true);
    else
      held_.give_back(id, std::move(h), sent == Sent::refused);
    if (sent == Sent::refused) status_.record_refused({session_id, seq}, credited);
    if (sent == Sent::unknown) passed.insert(id);
    if (sent == Sent::failed) return std::unexpected(error);
  }
}

void Engine::deliver_held(const record::SealedBlock& s) {
  if (s.final) {
    // The last block of a session waits for the next pass, which runs soon.
    status_.announce();
    wake();
    return;
  }
  auto held = flush_locks_.try_lock(s.queue_dir);
  if (!held) {
    // A flush of the queue runs; the kept blocks follow at the next pass, so nothing is posted
    // twice at once and the older queued blocks go first.
    status_.announce();
    return;
  }
  // The blocks already on disk are older: they go first, then the kept ones in sealing order.
  auto outcome = flush_dir_locked(*held, s.queue_dir, s.auth, kSyncBlockTimeout, false);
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
  status_.record_outcome(outcome);
}

void Engine::prepare_queue_dir(const fs::path& dir) {
  if (auto made = writer().make_dirs(dir); !made) {
    status_.disk_refused(dir, made.error());
    if (auto spare = spare_for_writing(dir)) status_.spare_available();
    report_disk();
    return;
  }
  // What waits in a spare queue comes back first, chain heads included, so the capture resumes
  // its chain from the queue.
  drain_spare(dir);
}

void Engine::report_disk() {
  const auto fault = status_.disk_fault();
  if (!fault) return;
  bool clear = false;
  if (held_.count() == 0) {
    clear = fault->wrote_since;
    if (!clear && !fault->dir.empty() && writer().make_dirs(fault->dir)) {
      clear = writer().write(fault->dir / kProbeName, "ok").has_value();
      std::error_code ec;
      fs::remove(fault->dir / kProbeName, ec);
    }
  }
  const HeldSummary kept = held_.summary();
  status_.settle_disk(clear, fault->seq, kept.blocks, kept.seconds);
}

void Engine::settle_held_at_exit() {
  // No request goes out here: exit is never held back by the network. The disk is asked once
  // more, the queue first, then the spare queues.
  retry_held_writes();
  const HeldSummary left = held_.summary();
  if (left.blocks > 0) {
    const SyncError error = status_.snapshot().disk_error.value_or(disk_error("not written"));
    util::log_line("sync",
                   std::to_string(left.blocks) + " sealed block" + (left.blocks == 1 ? "" : "s") +
                       " (" + duration_words(left.seconds) +
                       " of tracked time) could not be saved before exit: " + error_text(error));
    const bool first = status_.unsaved_at_exit();
    if (first && left.seconds > 0)
      deps_.app.notify(kUnsavedNoticeTitle, unsaved_notice_body(error, left.seconds));
    status_.announce();
  }
  report_disk();
}

}  // namespace kelv::sync
