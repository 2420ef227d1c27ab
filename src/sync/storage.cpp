// The account scope and its directories under the storage root.
#include "sync/engine.h"
#include "sync/scope.h"
#include "util/thread_annotations.h"

namespace kelv::sync {

void Engine::set_scope(const std::string& token) {
  std::optional<std::string> key;
  if (token.find_first_not_of(" \t\n\r\f\v") != std::string::npos)
    key = scope::key_from_token(token);
  util::MutexLock lock(current_lock_);
  current_ = std::move(key);
}

std::optional<std::string> Engine::current_scope() {
  util::MutexLock lock(current_lock_);
  return current_;
}

std::optional<std::filesystem::path> Engine::queue_dir() {
  auto root = deps_.app.data_dir();
  if (!root) return std::nullopt;
  auto key = current_scope();
  if (!key) return std::nullopt;
  return scope::queue_dir(*root, *key);
}

std::optional<std::filesystem::path> Engine::legacy_queue_dir() {
  auto root = deps_.app.data_dir();
  if (!root) return std::nullopt;
  return *root / "queue";
}

}  // namespace kelv::sync
