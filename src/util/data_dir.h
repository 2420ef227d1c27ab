// The application data directory: $XDG_DATA_HOME when it is an absolute path, else
// $HOME/.local/share, joined with the application identifier; the cache directory; and the spare
// places for the block queue. Thread-safe.
#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace kelv::util {
std::expected<std::filesystem::path, std::string> app_data_dir();

// What may be thrown away and made again (the web engine's caches): $XDG_CACHE_HOME when it is an
// absolute path, else $HOME/.cache, joined with "kelvory". Kept apart from the member's data so
// that clearing caches never touches it.
std::expected<std::filesystem::path, std::string> app_cache_dir();

// Where the block queue may go when the data directory's disk refuses it, in the order to try:
// the state directory ($XDG_STATE_HOME when absolute, else $HOME/.local/state), the cache
// directory ($XDG_CACHE_HOME when absolute, else $HOME/.cache), then the runtime directory
// ($XDG_RUNTIME_DIR when absolute), each joined with the application identifier. Those that
// cannot be resolved are left out; nothing is looked at on disk.
std::vector<std::filesystem::path> spare_data_roots();
}  // namespace kelv::util
