// The bridge's names beside its command table (commands.h) and the events (platform/events.h):
// the prefixes of the shell's facilities, and the check every emitted event name passes.
#pragma once
#include <array>
#include <string_view>

#include "platform/events.h"

namespace kelv::bridge {

// Facilities the shell has; a command under one of these prefixes that the command table does not
// grant is refused as not allowed rather than not found.
inline constexpr std::array<std::string_view, 13> kShellFacilities = {
    "window.", "app.",   "process.", "opener.", "updater.",   "notification.", "path.",
    "event.",  "image.", "menu.",    "tray.",   "resources.", "webview.",
};

using platform::events::valid_event_name;

}  // namespace kelv::bridge
