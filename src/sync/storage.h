// The account's directories under the storage root, and `APP`, the application handle the sync
// engine keeps. Thread-safe (APP has its own lock; lock order APP before CURRENT).
#pragma once
#include <filesystem>
#include <optional>

#include "platform/app_handle.h"

namespace kelv::sync {
// Stores the handle the sync engine uses (replacing any earlier one).
void set_app(platform::AppHandlePtr app);
platform::AppHandlePtr app();
// storage root / "users" / current key / "queue"; none without a root or a current scope.
std::optional<std::filesystem::path> queue_dir_for(const platform::AppHandle& app);
// The same through the stored `APP`; none before the sync loop stored one.
std::optional<std::filesystem::path> queue_dir_for_current();
// The sibling "shots" of a queue directory.
std::filesystem::path shots_dir_of(const std::filesystem::path& queue_dir);
// storage root / "queue", shared by all accounts and never written by this program.
std::optional<std::filesystem::path> legacy_queue_dir(const platform::AppHandle& app);
}  // namespace kelv::sync
