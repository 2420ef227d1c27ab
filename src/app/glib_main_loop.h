// The GTK main thread's loop as a MainLoop: `post` through g_idle_add_full, `timeout_after`
// through g_timeout_add_full, each with a destroy-notify that frees the function (main_thread.h).
// Thread-safe for `post`; main thread only otherwise.
#pragma once
#include "app/main_loop.h"

namespace kelv::app {

class GlibMainLoop final : public MainLoop {
 public:
  void post(std::function<void()> fn) override;
  [[nodiscard]] Timer timeout_after(std::chrono::milliseconds wait,
                                    std::function<void()> fn) override;
};

}  // namespace kelv::app
