// The idle notice of the Wayland compositor itself, for desktops whose session bus has no idle
// time to give (KDE Plasma on Wayland refuses the screensaver's idle time there). The engine
// speaks to this interface only; the Linux part listens on a connection of its own.
#pragma once
#include <cstdint>
#include <optional>

namespace kelv::platform {

class CompositorIdle {
 public:
  virtual ~CompositorIdle() = default;
  // Milliseconds since the member last used keyboard or pointer as far as the compositor's
  // notices tell; none when the compositor offers no idle notice, its connection is lost, or it
  // cannot tell yet (a moment after the first call). Thread-safe.
  virtual std::optional<int64_t> idle_millis() = 0;
};

}  // namespace kelv::platform
