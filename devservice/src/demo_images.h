// Generated pictures of a desktop, WebP-encoded, standing in for the demo's screenshots: an
// editor, a browser, a terminal, a chat, a spreadsheet or a design tool on one of two monitors
// of different sizes. Thread-safe (no state).
#pragma once

#include <string>

namespace kelv::devservice {

// Number of different scenes `demo_screenshot` draws before repeating one.
constexpr int kDemoScenes = 6;

struct DemoMonitor {
  int width, height;
};
// Monitor 0 is a 16:10 laptop panel, monitor 1 an older 4:3 screen beside it.
DemoMonitor demo_monitor(int monitor_index);

// The scene `variant` (any number) as seen on `monitor_index` (0 or 1); the WebP bytes.
std::string demo_screenshot(int variant, int monitor_index = 0);

}  // namespace kelv::devservice
