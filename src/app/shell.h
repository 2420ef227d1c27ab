// The desktop shell: start-up, the main window with its web view, the asset scheme, the bridge
// transport, the close and exit rules, and a second launch. Main thread only, except where noted.
#pragma once
#include <gtk/gtk.h>

#include "platform/app_handle.h"

namespace kelv::app {

// Runs the application; returns its exit status.
int run(int argc, char** argv);

// The main window ("main"), or null when it is gone.
GtkWindow* main_window();
// The application's default window icon (512 × 512), or null.
GdkPixbuf* window_icon();
// The handle through which the core emits events. Thread-safe.
platform::AppHandlePtr app_handle();
// Ends the application through its normal exit path (the exit hook runs).
void request_exit(int code);
// Asks the main window to close as its close button would (the close rules apply).
void request_main_window_close();

}  // namespace kelv::app
