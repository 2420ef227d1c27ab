// Files that matter are replaced atomically: a temporary file in the same directory is written,
// flushed to disk and renamed over the target, and the directory is flushed too. A crash leaves
// either the old content or the new, never half a file. Thread-safe.
#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kelv::util {

// Writes `bytes` to `path` atomically with the given permission bits. The error is the operating
// system's text.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                   std::string_view bytes, unsigned mode = 0600);

// Creates `dir` and its missing parents, each new one readable by the owner only (0700): the
// storage holds screenshots of the member's screen.
std::expected<void, std::string> create_private_dirs(const std::filesystem::path& dir);

// The whole content of a regular file; an error for anything else (a directory, a file that
// cannot be opened or read).
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

}  // namespace kelv::util
