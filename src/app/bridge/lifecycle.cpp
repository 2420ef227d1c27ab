#include "app/bridge/lifecycle.h"

#include <utility>

#include "platform/events.h"
namespace kelv::bridge {

bool CloseFlow::hold_back(const std::function<std::optional<bool>()>& is_visible) {
  const bool active = core_.capture().active();
  const uint32_t pending = core_.sync().queue_count();
  const bool visible = is_visible().value_or(true);
  if (!active || !visible) return false;
  // A second close while the page is asking lets the window go.
  if (std::exchange(closing_, true)) return false;
  app_.emit(platform::events::kAppClosing, {{"capturing", true}, {"pending", pending}});
  return true;
}

}  // namespace kelv::bridge
