// sync::Engine: delivery of sealed blocks to the tracking service. It is the capture engine's
// block sink (writing the queue, posting a fresh block at once, moving the chain head, flushing),
// and owns the account scope (`CURRENT`), the one sync state (`SYNC`: token, endpoint, last
// outcome and backoff), the block in flight (`UPLOADING`), the per-directory flush locks, the
// sync loop thread and "kelv:sync-state". It never reads the capture engine's state. At exit its
// stop ends the request in flight at once, and every delivery stops before its next request,
// leaving what was not sent where it was.
//
// Thread-safe. Lock order: a directory's flush lock first (held across its whole flush, network
// included, and never taken while another lock is held, but for the account's queue's, under
// which its spare queues' are tried without waiting), then `chain_lock_`, then the emit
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
#include <vector>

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
#include "sync/upload.h"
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
  // Where an account's spare queues live (root / "users" / key / "queue"), in the order they are
  // tried when its queue's disk refuses a block; the application finds them once at start.
  std::vector<std::filesystem::path> spare_roots = {};
};

// What waits in memory: blocks, their tracked seconds (blocks the service has not taken yet) and
// screenshot bytes.
struct HeldSummary {
  uint32_t blocks = 0;
  uint32_t refused = 0;  // of `blocks`, those the service refused for good
  uint64_t seconds = 0;
  size_t shot_bytes = 0;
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
  // Over the account's queue and its spare queues.
  record::ChainHead chain_position(const std::filesystem::path& queue_dir,
                                   const std::string& session_id, record::ChainHead from) override
      EXCLUDES(chain_lock_);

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
  // Number of blocks of the current account waiting to be delivered: queued on disk (in its queue
  // or a spare one) or kept in memory because no disk would take them; not those the service
  // refused for good.
  uint32_t queue_count();
  // The same for the account whose queue is `dir`.
  uint32_t pending_count(const std::filesystem::path& dir);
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
  // Records a block the service refused for good (400): counted once per block in the sync state
  // with its tracked time, told to the member by one notification per run, and announced.
  void note_refused(const BlockId& block, uint64_t credited_seconds)
      EXCLUDES(emit_lock_, current_lock_, sync_lock_);
  // The same for an outcome, its error in the page's words.
  void note_outcome(const std::expected<void, SyncError>& outcome);
  // Announces "kelv:sync-state" with pending, lastSyncedAt, online, lastError in that order.
  void emit_state() EXCLUDES(emit_lock_, current_lock_, sync_lock_);
  // The payload of "kelv:sync-state" for `pending` queued blocks of which `unsaved_secs` of
  // tracked time wait in memory only: the four members above, then "unsavedSeconds" and
  // "screenshotsDropped" (screenshots of kept blocks let go to bound the memory they take).
  nlohmann::ordered_json sync_state_payload(uint32_t pending, uint64_t unsaved_secs = 0);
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
  HeldSummary held_summary(const std::optional<std::filesystem::path>& dir = std::nullopt);
  // Writes kept blocks to their queues, oldest first, until one fails; retries chain heads that
  // could not be written. True when nothing is kept any more.
  bool retry_held_writes();
  // Posts kept blocks straight to the service (each with its own session's token and endpoint),
  // in the order they were sealed, with their screenshots and usage; stops at the first
  // failure. Only one such run at a time; another caller returns false at once, and so does a
  // run that meets the oldest block being written to the queue. Blocks of sessions the service
  // does not know yet are passed over; a refused block waits for the disk.
  std::expected<bool, SyncError> post_held(std::chrono::seconds timeout);
  // Writes kept blocks to their queues, else to spare ones, and moves what spare queues hold back
  // into the current account's queue when it takes writes again. Run before each pass.
  void save_waiting_blocks();
  // Posts the blocks of the spare queues of the account whose queue is `dir` (each spare queue
  // flushed like the queue, under its own flush lock; one that another flush holds is passed
  // over), then those kept in memory (post_held). For a pass that holds the queue's flush lock.
  std::expected<bool, SyncError> post_kept(const std::filesystem::path& dir,
                                           const std::string& backend, const std::string& token,
                                           std::chrono::seconds timeout);
  // Writes kept blocks to the disk (a spare queue when the account's will not take them) and,
  // when some still cannot be saved, says so once (a notification and the sync state, with the
  // tracked time they hold). Never sends a request: exit is not held back by the network.
  void settle_held_at_exit();
  // Sets or clears the disk fault in the sync state, sends its one notification, and announces
  // a change.
  void report_disk();

  // ---- Spare queues ----------------------------------------------------------------------------
  // The spare queues of the account whose queue is `dir` that exist and are the member's own.
  std::vector<std::filesystem::path> spare_dirs(const std::filesystem::path& dir);
  // Blocks in them.
  uint32_t spare_count(const std::filesystem::path& dir);
  // Moves the blocks and chain heads of the spare queues into `dir` (see move_block), stopping at
  // the first write `dir` refuses; a copy that a crash left in both places goes from the spare.
  // Passes over a queue whose flush lock is held. True when the spare queues hold no block.
  bool drain_spare(const std::filesystem::path& dir)
      EXCLUDES(chain_lock_, emit_lock_, current_lock_, sync_lock_, uploading_lock_,
               dir_locks_lock_);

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
  // Stops for good without waiting: every request in flight ends at once, every flush and post
  // stops before its next request and leaves what is not sent queued (or kept) as it is, and
  // nothing is sent any more. Called first at exit, so that no thread waits on the network.
  void request_stop();
  // Requests the stop and joins the loop. Idempotent.
  void stop();

  // ---- Requests ------------------------------------------------------------------------------
  // Tells the service that `session_id` is still tracked on this device (see sync::send_heartbeat);
  // ends at once when the engine stops.
  bool send_heartbeat(const std::string& backend, const std::string& token,
                      const std::string& session_id);

 private:
  bool stopping() const { return stop_.requested(); }
  // `error`, or `cancelled` when the engine is stopping (the failure is the stop's doing).
  SyncError failure(SyncError error) const;
  // Rewrites a queued block file without its `member` ("appUsage", "urlUsage") once the service
  // has refused that list for good while the block stays queued, so it is not sent again.
  void forget_refused_usage(const std::filesystem::path& block_file, const char* member);
  bool unknown_block_may_wait(const std::filesystem::path& file);
  QueueWriter& writer() { return deps_.writer ? *deps_.writer : disk_writer(); }
  // Records a failed write to `dir`.
  void note_disk_fault(const std::filesystem::path& dir, const std::string& os_error);
  // Records a write that went through.
  void note_disk_ok();
  // Delivers a sealed block that was kept in memory: posted with the older kept ones unless it
  // is final.
  void deliver_held(const record::SealedBlock& s);
  // Writes a block the queue did not take to a spare queue, else puts it behind the ones already
  // kept, letting go of the oldest kept screenshots beyond kHeldShotBytesMax.
  void hold(const record::SealedBlock& s);
  // The first spare queue of `dir`'s account that lies on another file system, can be made and is
  // the member's own; else why none.
  std::expected<std::filesystem::path, std::string> spare_for_writing(
      const std::filesystem::path& dir);
  // Writes `s` to a spare queue; false when none took it.
  bool save_in_spare(const record::SealedBlock& s, const std::string& why_not_queued);
  // Writes a chain head to `dir`, else to a spare queue of its account; the error of the queue.
  std::expected<void, std::string> put_chain_head(const std::filesystem::path& dir,
                                                  const std::string& session,
                                                  const record::ChainHead& head)
      REQUIRES(chain_lock_);
  // The furthest chain head of `session` in `dir` and its spare queues.
  std::optional<record::ChainHead> furthest_head(const std::filesystem::path& dir,
                                                 const std::string& session);
  // Where a chain head lags behind blocks queued in another place (a crash between a block and
  // its chain head), writes the position past them, so no flush can take those blocks away
  // while a chain head still points at them.
  void settle_chain_heads(const std::filesystem::path& dir) EXCLUDES(chain_lock_);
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
  SyncState sync_ GUARDED_BY(sync_lock_);                 // `SYNC`
  std::set<BlockId> refused_ids_ GUARDED_BY(sync_lock_);  // counted in `sync_.refused_blocks`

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
  // A spare queue took the blocks since the fault began (tracked time is safe on disk; the fault
  // stays shown, without the notification that asks the member to keep the program open); the
  // last reason no spare queue took one, logged once; whether the notice of time that could not
  // be saved before exit was sent.
  bool spare_saved_ GUARDED_BY(sync_lock_) = false;
  std::string spare_error_ GUARDED_BY(sync_lock_);
  bool unsaved_noticed_ GUARDED_BY(sync_lock_) = false;
  uint64_t fault_seq_ GUARDED_BY(sync_lock_) = 0;  // counts failed writes
  // Chain heads that could not be written, by queue directory and session; guarded by
  // chain_lock_.
  std::map<std::pair<std::string, std::string>, record::ChainHead> unwritten_heads_
      GUARDED_BY(chain_lock_);

  KeySlot swept_;           // `SWEPT`
  KeySlot spare_swept_;     // the account whose spare queues were swept
  KeySlot legacy_drained_;  // `LEGACY_DRAINED`

  // Wall seconds of the last sweep_kept_files; touched by the sync loop thread only.
  std::atomic<int64_t> kept_swept_at_{INT64_MIN};

  platform::StopSignal stop_;
  // Every request of the engine goes through this: the given factory, cancelled by `stop_`.
  StoppableHttp http_{deps_.http, stop_};
  std::once_flag started_;
  std::thread loop_;
};

}  // namespace kelv::sync
