// Reading files of a queue directory, and checking the names a block file gives for its
// screenshots. A queue directory sits in the member's data directory, where anything may have
// put a file: a link to a file elsewhere, a named pipe that would stall a reader for ever, a
// directory, a block file that names another block's files. Every reader of a queue goes through
// here, so none of them follows a link, waits on a pipe or touches a file the core did not write
// for that block. Thread-safe (no state).
#pragma once
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kelv::record {

// Larger than any block file or screenshot the core writes (a 4K monitor's WebP is a few MB).
inline constexpr size_t kMaxQueueFileBytes = 64u << 20;

// The whole content of the regular file at `path`, opened without following a symbolic link in
// its last component and without waiting (a named pipe or a device is refused at once, unread).
// An error for anything that is not a regular file, cannot be read or holds more than
// `max_bytes`.
std::expected<std::string, std::string> read_queue_file(const std::filesystem::path& path,
                                                        size_t max_bytes = kMaxQueueFileBytes);

// Whether `path` itself (not what a link points to) is a regular file.
bool is_plain_file(const std::filesystem::path& path);

// Whether `shot` is a name the core writes for a screenshot of the block file named
// `block_file`: "shot-" + the block's base + "-" + a decimal index + ".webp", where the base is
// what stands between "block-" and ".json" in the block file's name. Anything else a block file
// names (another block's files, a chain head, a path, "..") is not one of its screenshots.
bool is_shot_of_block(std::string_view shot, std::string_view block_file);

}  // namespace kelv::record
