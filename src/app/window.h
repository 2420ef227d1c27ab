// The main window ("main"), the only window: titled with the product name, 420 × 640 at start and
// never smaller than 340 × 520, placed by the window manager, with the default icon. It holds the
// page's web view. Closing it asks the close rule first; once destroyed it is gone for the run
// (every query then answers "window not found").
// Main thread only.
#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "app/packaged_context.h"

namespace kelv::app {

inline constexpr int kWindowWidth = 420, kWindowHeight = 640;
inline constexpr int kWindowMinWidth = 340, kWindowMinHeight = 520;

// The window icon from the page's brand images, 512 × 512 with an alpha channel, or null.
GdkPixbuf* load_window_icon(const PackagedContext& ctx);

// Decides a close request: true holds the close back. `is_visible` answers none when the
// question fails.
using CloseRule = std::function<bool(const std::function<std::optional<bool>()>& is_visible)>;

// Creates the main window (not yet shown) for `app`, with `icon` (may be null).
void create_main_window(GtkApplication* app, GdkPixbuf* icon, CloseRule close_rule);
// Puts the page's view into the window.
void attach_main_view(WebKitWebView* view);
// Shows the window with its view. Started hidden (at login), the window waits behind the tray
// icon while the page still loads.
void show_main_window(bool start_hidden);

// The main window, or null when it is gone.
GtkWindow* main_window();
// The page's web view, or null when the window is gone.
WebKitWebView* main_view();
// The application's default window icon, or null.
GdkPixbuf* window_icon();
void set_window_icon(GdkPixbuf* icon);

// Asks the main window to close as its close button would (the close rule applies).
void request_main_window_close();
// Brings the window back for a second launch: show, leave the minimised state, take the focus.
// Nothing happens when it is gone.
void bring_back_main_window();

// The page's window operations; each fails with "window not found" once the window is gone.
namespace window {
[[nodiscard]] std::expected<void, std::string> show();
[[nodiscard]] std::expected<void, std::string> unminimize();
[[nodiscard]] std::expected<void, std::string> set_focus();
[[nodiscard]] std::expected<void, std::string> set_size(int width, int height);
[[nodiscard]] std::expected<void, std::string> destroy();
[[nodiscard]] std::expected<bool, std::string> is_focused();
[[nodiscard]] std::expected<bool, std::string> is_visible();
}  // namespace window

}  // namespace kelv::app
