// The tray icon and its menu. Main thread only.
#pragma once
#include <expected>
#include <string>

namespace kelv::app::tray {
// Builds the indicator "kelv-tray" with its eleven entries; an error aborts start-up.
std::expected<void, std::string> setup_tray();
// Switches the indicator's title between tracking and not tracking; failures are ignored.
void set_tracking_indicator(bool active);
}  // namespace kelv::app::tray
