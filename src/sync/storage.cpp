#include "sync/storage.h"

#include <mutex>

#include "sync/scope.h"

namespace kelv::sync {
namespace {
std::mutex APP_LOCK;
platform::AppHandlePtr APP;  // guarded by APP_LOCK
}  // namespace

void set_app(platform::AppHandlePtr a) {
  std::lock_guard lock(APP_LOCK);
  APP = std::move(a);
}

platform::AppHandlePtr app() {
  std::lock_guard lock(APP_LOCK);
  return APP;
}

std::optional<std::filesystem::path> queue_dir_for(const platform::AppHandle& a) {
  auto root = a.data_dir();
  if (!root) return std::nullopt;
  auto key = scope::current();
  if (!key) return std::nullopt;
  return scope::queue_dir(*root, *key);
}

std::optional<std::filesystem::path> queue_dir_for_current() {
  std::lock_guard lock(APP_LOCK);
  if (!APP) return std::nullopt;
  return queue_dir_for(*APP);
}

std::filesystem::path shots_dir_of(const std::filesystem::path& queue_dir) {
  return queue_dir.parent_path() / "shots";
}

std::optional<std::filesystem::path> legacy_queue_dir(const platform::AppHandle& a) {
  auto root = a.data_dir();
  if (!root) return std::nullopt;
  return *root / "queue";
}
}  // namespace kelv::sync
