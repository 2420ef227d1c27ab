// The one C++ list of the bridge's command and event names. The page keeps the same lists in
// ui/src/bridge/names.ts; a test compares the two so they cannot drift.
#pragma once
#include <array>
#include <string_view>

namespace kelv::bridge {

// The program's own commands; always available to the page.
inline constexpr std::array<std::string_view, 18> kCommands = {
    "begin_capture",          "end_capture",   "get_elapsed",        "keep_away_time",
    "capture_health",         "local_shots",   "queue_count",        "flush_now",
    "flush_now_async",        "set_sync_auth", "get_device_id",      "notify_os",
    "set_tracking_indicator", "cancel_close",  "get_start_at_login", "set_start_at_login",
    "page_restored",          "page_ready",
};

// Commands of the shell's own facilities that the page is granted.
inline constexpr std::array<std::string_view, 15> kShellCommands = {
    "window.show",
    "window.unminimize",
    "window.set_focus",
    "window.set_size",
    "window.destroy",
    "window.is_focused",
    "window.is_visible",
    "app.version",
    "process.exit",
    "process.restart",
    "opener.open",
    "updater.check",
    "updater.download_and_install",
    "notification.permission",
    "app.name",
};

// Facilities the shell has; a command under one of these prefixes that is not granted above is
// refused as not allowed rather than not found.
inline constexpr std::array<std::string_view, 13> kShellFacilities = {
    "window.", "app.",   "process.", "opener.", "updater.",   "notification.", "path.",
    "event.",  "image.", "menu.",    "tray.",   "resources.", "webview.",
};

inline constexpr std::array<std::string_view, 17> kEvents = {
    "kelv:tick",           "kelv:idle",          "kelv:idle-ended",    "kelv:resumed",
    "kelv:capture-health", "kelv:shot-captured", "kelv:chain-resumed", "kelv:sync-state",
    "kelv:flush-progress", "app-closing",        "tray:start",         "tray:stop",
    "tray:note",           "tray:open",          "tray:dashboard",     "tray:updates",
    "tray:signout",
};

// Letters, digits and "-", "/", ":", "_"; anything else is never emitted.
constexpr bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace kelv::bridge
