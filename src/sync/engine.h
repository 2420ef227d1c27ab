// sync::Engine: delivery of sealed blocks to the tracking service. It is the capture engine's
// block sink (writing the queue, posting a fresh block at once, moving the chain head, flushing),
// and owns the account scope (`CURRENT`), the sync loop thread and its collaborators, each with
// its own state and lock: the sync state and "kelv:sync-state" (`status_`), the blocks kept in
// memory (`held_`), the chain heads (`chain_heads_`), the per-directory flush locks and the block
// in flight (`flush_locks_`). It never reads the capture engine's state. At exit its stop ends
// the request in flight at once, and every delivery stops before its next request.
//
// Thread-safe. Lock order: a directory's flush lock first (held across its whole flush, network
// included, and never taken while another lock is held, but for the account's queue's, under
// which its spare queues' are tried without waiting), then the chain heads' lock, then the sync
// state's announcement lock, then `current_lock_`, then the sync state's own lock; the locks of
// `flush_locks_` and `held_` are taken last (nothing is taken while one of them is held). No
// lock but a flush lock is held across a request. Each collaborator annotates its own locks for
// clang's thread-safety analysis (util/thread_annotations.h); the order across them is this
// comment's, and what runs under the chain heads' lock is handed the state that lock guards.
// The flush locks, made per directory, are not annotated.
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
#include "sync/chain_heads.h"
#include "sync/error.h"
#include "sync/flush.h"
#include "sync/flush_locks.h"
#include "sync/held_blocks.h"
#include "sync/keep.h"
#include "sync/loop.h"
#include "sync/state.h"
#include "sync/sync_status.h"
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

using ShotKey = std::pair<int64_t, uint32_t>;  // capture time in ms, monitor index

class Engine final : public record::BlockSink {
 public:
  explicit Engine(Deps deps);
  // Stops and joins the loop.
  ~Engine() override;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // ---- The block sink ------------------------------------------------------------------------
  record::QueuedBlock queue(const record::SealedBlock& block) override;
  void deliver(const record::SealedBlock& block, const record::QueuedBlock& queued) override;
  // Over the account's queue and its spare queues.
  record::ChainHead chain_position(const std::filesystem::path& queue_dir,
                                   const std::string& session_id, record::ChainHead from) override;

  // ---- Scope and storage ---------------------------------------------------------------------
  // Replaces the current account from a session token; a blank token clears it.
  void set_scope(const std::string& token) EXCLUDES(current_lock_);
  std::optional<std::string> current_scope() EXCLUDES(current_lock_);
  // storage root / "users" / current key / "queue"; none without a root or a current scope.
  std::optional<std::filesystem::path> queue_dir() EXCLUDES(current_lock_);

  // ---- Commands ------------------------------------------------------------------------------
  // Hands the session token and endpoint to the loop; errors: "backend not allowed".
  [[nodiscard]] std::expected<void, std::string> set_sync_auth(const record::ServiceAuth& auth);
  // Cuts a running backoff short and runs a pass soon.
  void wake();
  // Number of blocks of the current account waiting to be delivered: queued on disk (in its queue
  // or a spare one) or kept in memory because no disk would take them; not those the service
  // refused for good.
  uint32_t queue_count();
  // The newest local screenshots of the current account, as the page lists them; `live` are the
  // screenshots of the block being recorded (still pending).
  nlohmann::json local_shots(const std::set<ShotKey>& live);
  // Uploads the queue of the current account with the given per-request time-out; answers the
  // number of blocks still queued, none when there is no queue directory.
  std::optional<uint32_t> flush_and_count(const record::ServiceAuth& auth,
                                          std::chrono::seconds timeout);

  // ---- State ---------------------------------------------------------------------------------
  // `SYNC` and its announcement.
  SyncStatus& status() { return status_; }

  // ---- The flush -----------------------------------------------------------------------------
  // The directory flush locks and the block in flight.
  FlushLocks& flush_locks() { return flush_locks_; }
  // Uploads every queued block of `dir` in sequence order, then its screenshots and usage,
  // deleting what the service has taken; stops at the first error. A directory that cannot be
  // listed flushes successfully with nothing sent.
  [[nodiscard]] std::expected<void, SyncError> flush_dir(const std::filesystem::path& dir,
                                                         const record::ServiceAuth& auth,
                                                         std::chrono::seconds timeout,
                                                         bool keep_unknown);
  // Where the chain heads stand.
  ChainHeads& chain_heads() { return chain_heads_; }

  // ---- Blocks the disk did not take ------------------------------------------------------------
  // Creates a queue directory before a capture starts in it; a failure is reported as a disk
  // fault (the sync state's `lastError` and one notification), and tracking goes on in memory.
  void prepare_queue_dir(const std::filesystem::path& dir);
  // Blocks kept in memory.
  const HeldBlocks& held() const { return held_; }
  // Writes kept blocks to the disk (a spare queue when the account's will not take them) and,
  // when some still cannot be saved, says so once (a notification and the sync state, with the
  // tracked time they hold). Never sends a request: exit is not held back by the network.
  void settle_held_at_exit();

  // ---- The loop ------------------------------------------------------------------------------
  // One pass: tidies the account's queue once per account, uploads the queue (and the legacy
  // queue) when an attempt is due, and records the outcome.
  void sync_pass();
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
  bool send_heartbeat(const record::ServiceAuth& auth, const std::string& session_id);

 private:
  // storage root / "queue", shared by all accounts and never written by this program.
  std::optional<std::filesystem::path> legacy_queue_dir();

  // queue_count for the account whose queue is `dir`.
  uint32_t pending_count(const std::filesystem::path& dir);

  // flush_dir while the caller already holds the directory's lock.
  [[nodiscard]] std::expected<void, SyncError> flush_dir_locked(const DirFlushLock& held,
                                                                const std::filesystem::path& dir,
                                                                const record::ServiceAuth& auth,
                                                                std::chrono::seconds timeout,
                                                                bool keep_unknown);
  // Deletes a block file that has been dealt with, after moving its session's chain head past it
  // when the head still points at the block's own position.
  void retire_block_file(const std::filesystem::path& file, const nlohmann::json& content);

  // Writes kept blocks to their queues, oldest first, until one fails; retries chain heads that
  // could not be written. True when nothing is kept any more.
  bool retry_held_writes();
  // Posts kept blocks straight to the service (each with its own session's token and endpoint),
  // in the order they were sealed, with their screenshots and usage; stops at the first
  // failure. Only one such run at a time; another caller returns false at once, and so does a
  // run that meets the oldest block being written to the queue. Blocks of sessions the service
  // does not know yet are passed over; a refused block waits for the disk.
  [[nodiscard]] std::expected<bool, SyncError> post_held(std::chrono::seconds timeout);
  // Writes kept blocks to their queues, else to spare ones, and moves what spare queues hold back
  // into the current account's queue when it takes writes again. Run before each pass.
  void save_waiting_blocks();
  // Posts the blocks of the spare queues of the account whose queue is `dir` (each spare queue
  // flushed like the queue, under its own flush lock; one that another flush holds is passed
  // over), then those kept in memory (post_held). For a pass that holds the queue's flush lock.
  [[nodiscard]] std::expected<bool, SyncError> post_kept(const std::filesystem::path& dir,
                                                         const record::ServiceAuth& auth,
                                                         std::chrono::seconds timeout);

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
  bool drain_spare(const std::filesystem::path& dir) EXCLUDES(current_lock_);

  // Deletes the local screenshot copies and refused blocks of every account on the device (and
  // those refused from the legacy queue) that are more than a week old: at the first pass, then
  // once a day.
  void sweep_kept_files();

  bool stopping() const { return stop_.requested(); }
  // What the sync state's announcement counts for the current account.
  Waiting waiting();
  // `error`, or `cancelled` when the engine is stopping (the failure is the stop's doing).
  SyncError failure(SyncError error) const;
  // Rewrites a queued block file without its `member` ("appUsage", "urlUsage") once the service
  // has refused that list for good while the block stays queued, so it is not sent again.
  void forget_refused_usage(const std::filesystem::path& block_file, const char* member);
  bool unknown_block_may_wait(const std::filesystem::path& file);
  QueueWriter& writer() { return deps_.writer ? *deps_.writer : disk_writer(); }
  // Delivers a sealed block that was kept in memory: posted with the older kept ones unless it
  // is final.
  void deliver_held(const record::SealedBlock& s);
  // Writes a block the queue did not take to a spare queue, else puts it behind the ones already
  // kept, letting go of the oldest kept screenshots beyond kHeldShotBytesMax.
  void hold(const record::SealedBlock& s);
  // The first spare queue of `dir`'s account that lies on another file system, can be made and is
  // the member's own; else why none.
  [[nodiscard]] std::expected<std::filesystem::path, std::string> spare_for_writing(
      const std::filesystem::path& dir);
  // Writes `s` to a spare queue; false when none took it.
  bool save_in_spare(const record::SealedBlock& s, const std::string& why_not_queued);
  // Writes a chain head to `dir`, else to a spare queue of its account; the error of the queue.
  [[nodiscard]] std::expected<void, std::string> put_chain_head(UnwrittenHeads& unwritten,
                                                                const std::filesystem::path& dir,
                                                                const std::string& session,
                                                                const record::ChainHead& head);
  // The furthest chain head of `session` in `dir` and its spare queues.
  std::optional<record::ChainHead> furthest_head(const std::filesystem::path& dir,
                                                 const std::string& session);
  // Where a chain head lags behind blocks queued in another place (a crash between a block and
  // its chain head), writes the position past them, so no flush can take those blocks away
  // while a chain head still points at them.
  void settle_chain_heads(const std::filesystem::path& dir);
  // These three run under the chain heads' lock, whose `unwritten` they are handed. The first
  // writes the chain head of a non-final block, or remembers it for a later try.
  void write_chain_head(UnwrittenHeads& unwritten, const record::SealedBlock& s);
  void retry_chain_heads(UnwrittenHeads& unwritten);
  bool write_held_locked(UnwrittenHeads& unwritten);

  Deps deps_;

  util::Mutex current_lock_;
  std::optional<std::string> current_ GUARDED_BY(current_lock_);  // `CURRENT`

  FlushLocks flush_locks_;

  ChainHeads chain_heads_;
  HeldBlocks held_;  // blocks the disk did not take
  SyncStatus status_{deps_.clock, deps_.random, deps_.app, [this] { return waiting(); }};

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
