#include "sync/engine.h"

#include "capture/session.h"
#include "sync/storage.h"

namespace kelv::sync {
// Placeholders until the sync loop and the queue commands land.
void spawn_sync_loop(platform::AppHandlePtr a) { set_app(std::move(a)); }
std::expected<void, std::string> set_sync_auth(const std::string&, const std::string& backend) {
  if (!capture::backend_allowed(backend)) return std::unexpected(std::string("backend not allowed"));
  return {};
}
void wake() {}
uint32_t queue_count() { return 0; }
nlohmann::json local_shots() { return nlohmann::json::array(); }
uint32_t flush_now(const std::string&, const std::string&) {
  if (capture::ACTIVE.load()) capture::end();
  return 0;
}
uint32_t flush_now_with_progress(const std::string& t, const std::string& b) { return flush_now(t, b); }
}  // namespace kelv::sync
