// The desktop shell's start and end: the command line, the packaged context, the GTK
// application with its single-instance hand-over, the engines and the dispatcher, the setup hook
// (engines, then the tray), the exit hook and a restart. The main window lives in app/window.h,
// the web view in app/web_view.h, the asset scheme in app/asset_scheme.h, the bridge transport in
// app/bridge_transport.h and the navigation policy in app/navigation.h.
// Main thread only, except where noted.
#pragma once
#include <gtk/gtk.h>

#include "app/window.h"
#include "platform/app_handle.h"

namespace kelv::app {

// Runs the application; returns its exit status.
int run(int argc, char** argv);

// The handle through which the core emits events. Thread-safe.
platform::AppHandlePtr app_handle();
// Ends the application through its normal exit path (the exit hook runs).
void request_exit(int code);

}  // namespace kelv::app
