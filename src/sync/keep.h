// Where sealed blocks go when the disk will not take them. The queue is written through a
// `QueueWriter`, so tests can make the disk fail on demand; a block that cannot be written whole
// (disk full, directory read-only or gone) is kept in memory by the engine, in the order it was
// sealed, and tried again at the next block end, at every sync pass, at the manual flush and at
// exit. These are the writer interface, the real writer and the texts of a disk fault.
// Thread-safe (no state).
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "record/chain.h"
#include "record/sealed.h"

namespace kelv::sync {

// Writes queue files. Implementations are thread-safe; errors are the operating system's text.
class QueueWriter {
 public:
  virtual ~QueueWriter() = default;
  // Creates `dir` and its missing parents, readable by the owner only.
  virtual std::expected<void, std::string> make_dirs(const std::filesystem::path& dir) = 0;
  // Replaces `path` with `bytes` atomically (owner-only permissions).
  virtual std::expected<void, std::string> write(const std::filesystem::path& path,
                                                 std::string_view bytes) = 0;
  // Whether new files can be made in `dir` now, as far as its permissions tell.
  virtual bool writable(const std::filesystem::path& dir) = 0;
};

// The writer over the real file system.
QueueWriter& disk_writer();

// "disk: " followed by the system's error text in lower case ("disk: no space left on device"),
// as the sync state's `lastError` shows it.
std::string disk_error_text(std::string_view os_error);

// The desktop notification sent once when tracked time starts waiting in memory.
inline constexpr const char* kDiskNoticeTitle = "Tracked time is waiting to be saved";
std::string disk_notice_body(const std::string& error_text);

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
std::expected<record::QueuedBlock, std::string> write_block(QueueWriter& writer,
                                                            const record::SealedBlock& s);

}  // namespace kelv::sync
