// sync::Engine: delivery of sealed blocks to the tracking service. It is the capture engine's
// block sink (writing the queue, posting a fresh block at once, moving the chain head, flushing),
// and owns the account scope (`CURRENT`), the one sync state (`SYNC`: token, endpoint, last
// outcome and backoff), the block in flight (`UPLOADING`), the per-directory flush locks, the
// sync loop thread and "kelv:sync-state". It never reads the capture engine's state.
//
// Thread-safe. Lock order: a directory's flush lock first (held across its whole flush, network
// included, and never taken while another lock is held), then `chain_lock_`, then the emit
// lock, then `current_lock_`, then `sync_lock_`; `uploading_lock_`, `dir_locks_lock_` and
// `held_lock_` are taken last (nothing is taken while one of them is held). No lock but a flush
// lock is held across a request. The locks, what they guard and their order are annotated below
// and checked by clang's thread-safety analysis (util/thread_annotations.h); the flush locks, made
// per directory, are not.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "platform/app_handle.h"
#include "platform/clock.h"
#include "platform/http.h"
#include "platform/random.h"
#include "record/sealed.h"
#include "sync/error.h"
#include "sync/flush.h"
#include "sync/keep.h"
#include "sync/loop.h"
#include "sync/state.h"
#include "util/thread_annotations.h"

namespace kelv::sync {

// What the engine is built from. Every reference must outlive the engine.
struct Deps {
  platform::Clock& clock;
  platform::AppHandle& app;  // events and the storage root
  platform::HttpFactory& http;
  platform::Random& random;
  // Writes the queue; none: the real disk.
  QueueWriter* writer = nullptr;
};

using ShotKey = std::pair<int64_t, uint32_t>;  // capture time in ms, monitor index

class Engine final : public record::BlockSink {
 public:
  explicit Engine(Deps deps);
  // Stops and joins the loop.
  ~Engine() override;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // ---- The block sink ------------------------------------------------------------------------
  record::QueuedBlock queue(const record::SealedBlock& block) override EXCLUDES(chain_lock_);
  void deliver(const record::SealedBlock& block, const record::QueuedBlock& queued) override;

  // ---- Scope and storage ---------------------------------------------------------------------
  // Replaces the current account from a session token; a blank token clears it.
  void set_scope(const std::string& token) EXCLUDES(current_lock_);
  std::optional<std::string> current_scope() EXCLUDES(current_lock_);
  // storage root / "users" / current key / "queue"; none without a root or a current scope.
  std::optional<std::filesystem::path> queue_dir() EXCLUDES(current_lock_);
  // storage root / "queue", shared by all accounts and never written by this program.
  std::optional<std::filesystem::path> legacy_queue_dir();

  // ---- Commands ------------------------------------------------------------------------------
  // Hands the session token and endpoint to the loop; errors: "backend not allowed".
  std::expected<void, std::string> set_sync_auth(const std::string& token,
                                                 const std::string& backend);
  // Cuts a running backoff short and runs a pass soon.
  void wake() EXCLUDES(sync_lock_);
  // Number of blocks of the current account waiting to be delivered: queued on disk or kept in
  // memory because the disk would not take them.
  uint32_t queue_count();
  // The newest local screenshots of the current account, as the page lists them; `live` are the
  // screenshots of the block being recorded (still pending).
  nlohmann::json local_shots(const std::set<ShotKey>& live);
  // Uploads the queue of the current account with the given per-request time-out; answers the
  // number of blocks still queued, none when there is no queue directory.
  std::optional<uint32_t> flush_and_count(const std::string& token, const std::string& backend,
                                          std::chrono::seconds timeout);

  // ---- State ---------------------------------------------------------------------------------
  // Records the outcome of an upload attempt (success clears the backoff, failure extends it
  // and keeps `last_error`), then announces the state.
  void note_attempt_result(bool ok, std::optional<std::string> last_error)
      EXCLUDES(emit_lock_, current_lock_, sync_lock_);
  // The same for an outcome, its error in the page's words.
  void note_outcome(const std::expected<void, SyncError>& outcome);
  // Announces "kelv:sync-state" with pending, lastSyncedAt, online, lastError in that order.
  void emit_state() EXCLUDES(emit_lock_, current_lock_, sync_lock_);
  // The payload of "kelv:sync-state" for `pending` queued blocks.
  nlohmann::ordered_json sync_state_payload(uint32_t pending);
  // A copy of `SYNC`.
  SyncState sync_state() EXCLUDES(sync_lock_);
  // What a pass may use: token, backend and failures, when an attempt is due now.
  std::optional<AttemptTicket> attempt_due(int64_t now_secs) EXCLUDES(sync_lock_);
  // A jitter factor in [0.8, 1.2) from the random source.
  double draw_jitter();

  // ---- The flush -----------------------------------------------------------------------------
  void set_uploading(std::optional<BlockId> block) EXCLUDES(uploading_lock_);
  std::optional<BlockId> uploading_block() EXCLUDES(uploading_lock_);
  // Waits for any other flush of `dir` to finish. Never called with another lock held.
  DirFlushLock lock_dir(const std::filesystem::path& dir)
      EXCLUDES(chain_lock_, emit_lock_, current_lock_, sync_lock_, uploading_lock_,
               dir_locks_lock_);
  // None when another flush of `dir` is running.
  std::optional<DirFlushLock> try_lock_dir(const std::filesystem::path& dir)
      EXCLUDES(chain_lock_, emit_lock_, current_lock_, sync_lock_, uploading_lock_,
               dir_locks_lock_);
  // Uploads every queued block of `dir` in sequence order, then its screenshots and usage,
  // deleting what the service has taken; stops at the first error. A directory that cannot be
  // listed flushes successfully with nothing sent.
  std::expected<void, SyncError> flush_dir(const std::filesystem::path& dir,
                                           const std::string& backend, const std::string& token,
                                           std::chrono::seconds timeout, bool keep_unknown);
  // The same while the caller already holds the directory's lock.
  std::expected<void, SyncError> flush_dir_locked(const DirFlushLock& held,
                                                  const std::filesystem::path& dir,
                                                  const std::string& backend,
                                                  const std::string& token,
                                                  std::chrono::seconds timeout, bool keep_unknown);
  // Deletes a block file that has been dealt with, after moving its session's chain head past it
  // when the head still points at the block's own position.
  void retire_block_file(const std::filesystem::path& file, const nlohmann::json& content);
  // Moves the chain head of `session_id` in `dir` past a block that is leaving the queue, when
  // the head still points at that block's position (its `seq` and `prev_hash`).
  void advance_chain_past(const std::filesystem::path& dir, const std::string& session_id,
                          uint32_t seq, const std::string& prev_hash, const std::string& hash)
      EXCLUDES(chain_lock_);

  // ---- Blocks the disk did not take ------------------------------------------------------------
  // Creates a queue directory before a capture starts in it; a failure is reported as a disk
  // fault (the sync state's `lastError` and one notification), and tracking goes on in memory.
  void prepare_queue_dir(const std::filesystem::path& dir);
  // Blocks kept in memory, of `dir` (every directory when none).
  uint32_t held_count(const std::optional<std::filesystem::path>& dir = std::nullopt);
  // Writes kept blocks to their queues, oldest first, until one fails; retries chain heads that
  // could not be written. True when nothing is kept any more.
  bool retry_held_writes();
  // Posts kept blocks straight to the service (each with its own session's token and endpoint),
  // in the order they were sealed, with their screenshots and usage; stops at the first
  // failure. Only one such run at a time; another caller returns false at once, and so does a
  // run that meets the oldest block being written to the queue. Blocks of sessions the service
  // does not know yet are passed over; a refused block waits for the disk.
  std::expected<bool, SyncError> post_held(std::chrono::seconds timeout);
  // Tries both, then reports the disk state. Run at exit, when nothing else will.
  void settle_held_at_exit();
  // Sets or clears the disk fault in the sync state, sends its one notification, and announces
  // a change.
  void report_disk();

  // ---- The loop ------------------------------------------------------------------------------
  // One pass: tidies the account's queue once per account, uploads the queue (and the legacy
  // queue) when an attempt is due, and records the outcome.
  void sync_pass();
  // Deletes the local screenshot copies and refused blocks of every account on the device (and
  // those refused from the legacy queue) that are more than a week old: at the first pass, then
  // once a day.
  void sweep_kept_files();
  // Runs `passes` rounds of the loop (sleep 5 s, then a pass) on the calling thread, or fewer
  // when stopped.
  void run_sync_loop(uint64_t passes);
  // Starts the loop thread (once).
  void start();
  // Stops the loop and joins it. Idempotent.
  void stop();

 private:
  bool unknown_block_may_wait(const std::filesystem::path& file);
  QueueWriter& writer() { return deps_.writer ? *deps_.writer : disk_writer(); }
  // Records a failed write to `dir`.
  void note_disk_fault(const std::filesystem::path& dir, const std::string& os_error);
  // Records a write that went through.
  void note_disk_ok();
  // Delivers a sealed block that was kept in memory: posted with the older kept ones unless it
  // is final.
  void deliver_held(const record::SealedBlock& s);
  // Puts a block that could not be written behind the ones already kept.
  void hold(const record::SealedBlock& s);
  // Writes the chain head of a non-final block, or remembers it for a later try.
  void write_chain_head(const record::SealedBlock& s) REQUIRES(chain_lock_);
  // Both with `chain_lock_` held.
  void retry_chain_heads() REQUIRES(chain_lock_);
  bool write_held_locked() REQUIRES(chain_lock_);
  std::shared_ptr<std::mutex> dir_mutex(const std::filesystem::path& dir) EXCLUDES(dir_locks_lock_);

  Deps deps_;

  util::Mutex current_lock_ ACQUIRED_BEFORE(sync_lock_);
  std::optional<std::string> current_ GUARDED_BY(current_lock_);  // `CURRENT`

  util::Mutex sync_lock_;
  SyncState sync_ GUARDED_BY(sync_lock_);  // `SYNC`

  // Held while a state event is computed and sent, so two announcements cannot overtake each
  // other on their way to the page.
  util::Mutex emit_lock_ ACQUIRED_BEFORE(current_lock_);

  util::Mutex uploading_lock_;
  std::optional<BlockId> uploading_ GUARDED_BY(uploading_lock_);  // `UPLOADING`

  util::Mutex dir_locks_lock_;
  // One flush lock per directory, never dropped.
  std::map<std::string, std::shared_ptr<std::mutex>> dir_locks_ GUARDED_BY(dir_locks_lock_);

  // Serialises chain head writes (sealing and the flush), so chain heads only ever move forward.
  util::Mutex chain_lock_ ACQUIRED_BEFORE(emit_lock_);

  // Blocks the disk did not take, in the order they were sealed; guarded by held_lock_. An entry
  // marked busy is being written or posted by one caller, and nobody else touches it meanwhile, so
  // a block is never both written and posted, nor posted twice at once.
  struct Kept {
    uint64_t id = 0;
    HeldBlock held;
    bool busy = false;
    bool refused = false;  // the service refused it; it waits for the disk only
  };
  util::Mutex held_lock_;
  std::deque<Kept> held_ GUARDED_BY(held_lock_);
  uint64_t next_held_id_ GUARDED_BY(held_lock_) = 0;
  bool posting_held_ GUARDED_BY(held_lock_) = false;
  // Where the last failed write went; a write that succeeded since the fault; whether the
  // fault's notification was sent; failed writes so far. Guarded by sync_lock_.
  std::filesystem::path fault_dir_ GUARDED_BY(sync_lock_);
  bool wrote_since_fault_ GUARDED_BY(sync_lock_) = false;
  bool fault_noticed_ GUARDED_BY(sync_lock_) = false;
  uint64_t fault_seq_ GUARDED_BY(sync_lock_) = 0;  // counts failed writes
  // Chain heads that could not be written, by queue directory and session; guarded by
  // chain_lock_.
  std::map<std::pair<std::string, std::string>, record::ChainHead> unwritten_heads_
      GUARDED_BY(chain_lock_);

  KeySlot swept_;           // `SWEPT`
  KeySlot legacy_drained_;  // `LEGACY_DRAINED`

  // Wall seconds of the last sweep_kept_files; touched by the sync loop thread only.
  std::atomic<int64_t> kept_swept_at_{INT64_MIN};

  platform::StopSignal stop_;
  std::once_flag started_;
  std::thread loop_;
};

}  // namespace kelv::sync
