// The close rules of the main window and the exit hook. Main thread only.
#pragma once
#include <functional>
#include <optional>

#include "app/core/core.h"
#include "platform/app_handle.h"

namespace kelv::bridge {

class CloseFlow {
 public:
  // `app` and `core` must outlive this object.
  CloseFlow(platform::AppHandle& app, app::Core& core) : app_(app), core_(core) {}

  // Decides a close request of the main window. `is_visible` answers none when the question
  // fails (the window then counts as visible). Returns true when the close must be held back;
  // the "app-closing" event has then been emitted with the queued-block count.
  [[nodiscard]] bool hold_back(const std::function<std::optional<bool>()>& is_visible);

  // `cancel_close`: the page kept the application open; the next close is asked about again.
  void cancel() { closing_ = false; }

  // True from a held-back close until the page calls `cancel_close` (`CLOSING`).
  bool closing() const { return closing_; }

  // The exit hook: stops the engines' threads in order, ending a running capture on the way.
  void exit() { core_.shutdown(); }

 private:
  platform::AppHandle& app_;
  app::Core& core_;
  bool closing_ = false;
};

}  // namespace kelv::bridge
