#include "app/bridge/lifecycle.h"

namespace kelv::bridge {

std::atomic<bool> CLOSING{false};

bool hold_back_close(platform::AppHandle& app, app::Core& core,
                     const std::function<std::optional<bool>()>& is_visible) {
  const bool active = core.capture().active();
  const uint32_t pending = core.sync().queue_count();
  const bool visible = is_visible().value_or(true);
  if (!active || !visible) return false;
  // A second close while the page is asking lets the window go.
  if (CLOSING.exchange(true)) return false;
  app.emit(platform::events::kAppClosing, {{"capturing", true}, {"pending", pending}});
  return true;
}

void on_exit_requested(app::Core& core) {
  core.shutdown();
}

}  // namespace kelv::bridge
