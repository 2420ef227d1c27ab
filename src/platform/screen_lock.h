// Whether the desktop's screensaver is on or its screen is locked: then no window can be seen,
// whatever lies on top. The shell follows it to stop drawing the page meanwhile; the capture does
// not depend on it.
#pragma once
#include <functional>

namespace kelv::platform {

class ScreenLock {
 public:
  using Changed = std::function<void(bool locked)>;

  virtual ~ScreenLock() = default;
  // Starts following the desktop. `changed` runs on the thread that called `watch`, from its main
  // loop, each time the state changes; the state at the start counts as unlocked, so it runs at
  // once only when the screen turns out to be locked already. A desktop without the service
  // never calls it. Call once.
  virtual void watch(Changed changed) = 0;
};

}  // namespace kelv::platform
