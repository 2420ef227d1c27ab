// Where sealed blocks go when the disk will not take them. The queue is written through a
// `QueueWriter`, so tests can make the disk fail on demand. A block that the account's queue does
// not take whole (disk full, directory read-only or gone) goes to a spare queue of the same
// account on another file system the member owns (the state, cache or runtime directory), which
// is drained back into the queue once its disk takes writes again; only when no place takes it is
// it kept in memory by the engine, in the order it was sealed, and tried again at the next block
// end, at every sync pass, at the manual flush and at exit. These are the writer interface, the
// real writer, the rules of the spare places, the moving of a block between places, and the texts
// of a disk fault. Thread-safe (no state).
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "record/chain.h"
#include "record/sealed.h"
#include "sync/error.h"

namespace kelv::sync {

// Writes queue files. Implementations are thread-safe; errors are the operating system's text.
class QueueWriter {
 public:
  virtual ~QueueWriter() = default;
  // Creates `dir` and its missing parents, readable by the owner only.
  [[nodiscard]] virtual std::expected<void, std::string> make_dirs(
      const std::filesystem::path& dir) = 0;
  // Replaces `path` with `bytes` atomically (owner-only permissions).
  [[nodiscard]] virtual std::expected<void, std::string> write(const std::filesystem::path& path,
                                                               std::string_view bytes) = 0;
  // Whether new files can be made in `dir` now, as far as its permissions tell.
  virtual bool writable(const std::filesystem::path& dir) = 0;
  // Whether `a` and `b` lie on the same file system, each judged by itself or, when it does not
  // exist yet, by its nearest existing ancestor; true when either cannot be told.
  virtual bool same_file_system(const std::filesystem::path& a, const std::filesystem::path& b);
};

// The writer over the real file system.
QueueWriter& disk_writer();

// The disk fault of a write the system refused with `os_error`; error_text makes it "disk: "
// followed by that text in lower case ("disk: no space left on device").
[[nodiscard]] SyncError disk_error(std::string_view os_error);

// A span of tracked time in the member's words: "1 h 20 min", "2 h", "45 min", "less than a
// minute".
std::string duration_words(uint64_t seconds);

// The desktop notification sent once when tracked time starts waiting in memory, saying how much
// waits (`waiting_secs`, left out when 0: nothing waits yet, the disk just refused a directory).
inline constexpr const char* kDiskNoticeTitle = "Tracked time is waiting to be saved";
std::string disk_notice_body(const SyncError& fault, uint64_t waiting_secs = 0);

// The desktop notification sent once when the program ends with tracked time that no place took.
inline constexpr const char* kUnsavedNoticeTitle = "Tracked time could not be saved";
std::string unsaved_notice_body(const SyncError& fault, uint64_t lost_secs);

// The screenshot bytes that blocks kept in memory may hold together. Blocks wait in memory only
// while neither the account's disk nor a spare one takes them, which can last hours; a block's
// screenshots are up to a few MB each (a 4K monitor), so without a bound the client would grow
// by tens of MB an hour. 32 MiB keeps the screenshots of the latest blocks of a long outage
// while the client stays light; over it, the oldest screenshots are dropped first (and counted).
// Block records are a few hundred bytes and always kept: they are the tracked time itself.
inline constexpr size_t kHeldShotBytesMax = size_t{32} << 20;

// A small file written into a queue directory and removed again, to learn whether the disk takes
// writes once more; the sweep removes one that a crash left behind.
inline constexpr const char* kProbeName = ".disk-check";

// A sealed block the disk did not take, waiting in memory.
struct HeldBlock {
  record::SealedBlock block;
  // The service has taken the block itself; only its screenshots and usage are still owed.
  bool accepted = false;
};

// Writes a block into its queue directory: the directory, then the screenshots, then the block
// file, each atomically. All or nothing: when any part fails, the screenshots written by this
// call are removed again and the error names the failure. A queued block file is never replaced,
// so a name already taken gets a numbered suffix.
[[nodiscard]] std::expected<record::QueuedBlock, std::string> write_block(
    QueueWriter& writer, const record::SealedBlock& s);
// The same into `dir` instead of the block's own queue directory.
[[nodiscard]] std::expected<record::QueuedBlock, std::string> write_block(
    QueueWriter& writer, const record::SealedBlock& s, const std::filesystem::path& dir);

// The base name (session id + "-" + seq, then ".1", ".2", … while taken) of a block file that is
// not yet in `dir`.
std::string free_block_base(const std::filesystem::path& dir, const std::string& session_id,
                            uint32_t seq);

// The spare queue under `spare_root` for the account whose queue is `queue_dir` (storage root /
// "users" / key / "queue"): `spare_root` / "users" / key / "queue". None for a directory of
// another form (the legacy queue), which has no spare.
std::optional<std::filesystem::path> spare_queue_dir(const std::filesystem::path& spare_root,
                                                     const std::filesystem::path& queue_dir);

// Whether `dir` and every directory between it and `root` (both included) is a real directory
// (not a link) of the member's own, which nobody else may write to: the member's screenshots and
// tracked time go there, and are read back from there.
bool is_own_private_dir(const std::filesystem::path& root, const std::filesystem::path& dir);

// Whether two paths name the same existing directory (however they are spelt or linked).
bool same_directory(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether `to_dir` already holds the block of the block file `content` (same session, sequence
// number and hash) under its name or a numbered one.
bool holds_same_block(const std::filesystem::path& to_dir, const nlohmann::json& content);

// Moves the queued block file `file` with its screenshots into `to_dir`: the screenshots first,
// then the block file, each written atomically, and only then the originals removed (the block
// file first), so a crash leaves the block whole in one place or both, never half of it. A name
// already taken in `to_dir` gets a numbered suffix, with the screenshots renamed to match. All or
// nothing: when a write fails, what this call wrote is removed and the error names the failure.
// False, with nothing done, for a block file that cannot be read (not a plain file, gone).
[[nodiscard]] std::expected<bool, std::string> move_block(QueueWriter& writer,
                                                          const std::filesystem::path& file,
                                                          const std::filesystem::path& to_dir);

}  // namespace kelv::sync
