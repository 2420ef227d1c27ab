#include "app/tray.h"

namespace kelv::app::tray {
// Placeholder until the tray lands.
std::expected<void, std::string> setup_tray() {
  return {};
}
void set_tracking_indicator(bool) {}
}  // namespace kelv::app::tray
