// The one way for other threads to reach the GTK main thread. Thread-safe.
#pragma once
#include <functional>

namespace kelv::app {
struct MainThread {
  // Runs `fn` on the main thread's event loop at default priority.
  static void post(std::function<void()> fn);
};
}  // namespace kelv::app
