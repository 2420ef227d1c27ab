// The close rules of the main window and `CLOSING`. Main thread only, except the atomics.
#pragma once
#include <atomic>
#include <functional>
#include <optional>

#include "app/core/core.h"
#include "platform/app_handle.h"

namespace kelv::bridge {

// True from a held-back close of the main window until the page calls `cancel_close`.
extern std::atomic<bool> CLOSING;

// Decides a close request of the main window. `is_visible` answers none when the question fails
// (the window then counts as visible). Returns true when the close must be held back; the
// "app-closing" event has then been emitted with the queued-block count.
bool hold_back_close(platform::AppHandle& app, app::Core& core,
                     const std::function<std::optional<bool>()>& is_visible);

// The exit hook: stops the engines' threads in order, ending a running capture on the way.
void on_exit_requested(app::Core& core);

}  // namespace kelv::bridge
