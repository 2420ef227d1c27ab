// How the embedded page is drawn and what the web engine keeps for it. The page is one small
// window that stays open all day beside the member's work, so everything here leans towards a low
// footprint: no GPU-style compositing done in software, small caches, no media engines.
// Main thread only.
#pragma once
#include <webkit2/webkit2.h>

namespace kelv::app::webview {

// Starts the toolkit (gtk_init_check). Call once in `run`, before any thread runs. With
// compositing off this process draws the page from plain memory and needs no OpenGL: the toolkit
// is told not to probe for it, and on X11 the web engine's own probe here finds no driver, so
// the software GL stack (Mesa with LLVM, some 10 MiB of private memory) is never loaded into this
// process. The web process, started later, finds the drivers as before, and so do programs this
// one starts.
bool start_toolkit(int* argc, char*** argv);

// A web context for the page over `data_manager`, with the cache model of a single-document
// viewer.
WebKitWebContext* new_web_context(WebKitWebsiteDataManager* data_manager);

// The view's settings: the page drawn without accelerated compositing, no page cache, media, Web
// Audio or WebGL; developer extras only when the application is driven for automation.
void apply_view_settings(WebKitSettings* settings, bool automation);

// Makes the desktop's text size enlarge the page's text rather than zoom the whole page.
void scale_text_only(WebKitWebView* view);

// Once the page has loaded, hands the memory that start-up used and freed (assets decompressed
// for serving, the toolkit's start) back to the system.
void trim_after_load(WebKitWebView* view);

// Keeps the web engine counting the window as active once it has been, while another window has
// the focus. An inactive window's engine throws away its copy of the drawn page ten seconds after
// each paint, so the next paint (every second while the figures move) redraws the whole window
// instead of the figures alone: beside the member's work, where the window sits most of the day,
// that was a whole-window repaint every ten seconds. The toolkit's own focus state, and what the
// shell reports of it, are untouched. Call before the view goes into `window`.
void keep_window_active(GtkWindow* window, WebKitWebView* view);

// With KELV_STARTUP_TRACE set, writes once how long after the process started the page had
// finished loading and then first been painted; the start-up benchmark reads both lines.
void trace_startup(WebKitWebView* view);

}  // namespace kelv::app::webview
