// The desktop shell's start and end: the command line, the packaged context, the GTK
// application with its single-instance hand-over, and the `Shell` it makes at the first
// activation: the engines (`Core`) and the dispatcher, the window and its page, what is seen of
// the window (app/page_events.h), the page's rest (app/page_rest.h), the close rules
// (app/bridge/lifecycle.h) and the tray, on the GLib main loop and the system clock; then the exit
// hook and a restart. The main window lives in app/window.h, the web view in app/web_view.h, the
// asset scheme in app/asset_scheme.h, the bridge transport in app/bridge_transport.h and the
// navigation policy in app/navigation.h.
// Main thread only.
#pragma once

namespace kelv::app {

// Runs the application; returns its exit status.
int run(int argc, char** argv);

}  // namespace kelv::app
