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

// The main window of a run. Main thread only.
class MainWindow {
 public:
  // Creates the window (not yet shown) for `app`, with `icon` (may be null).
  MainWindow(GtkApplication* app, GdkPixbuf* icon, CloseRule close_rule);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Puts the page's view into the window.
  void attach_view(WebKitWebView* view);
  // Shows the window with its view. Started hidden (at login), the window waits behind the tray
  // icon while the page still loads.
  void show_at_start(bool start_hidden);

  // The window, or null when it is gone.
  GtkWindow* window() const { return window_; }
  // The page's web view, or null when the window is gone.
  WebKitWebView* view() const { return view_; }

  // Asks the window to close as its close button would (the close rule applies).
  void request_close();
  // Brings the window back for a second launch: show, leave the minimised state, take the
  // focus. Nothing happens when it is gone.
  void bring_back();

  // The page's window operations; each fails with "window not found" once the window is gone.
  [[nodiscard]] std::expected<void, std::string> show();
  [[nodiscard]] std::expected<void, std::string> unminimize();
  [[nodiscard]] std::expected<void, std::string> set_focus();
  [[nodiscard]] std::expected<void, std::string> set_size(int width, int height);
  [[nodiscard]] std::expected<void, std::string> destroy();
  [[nodiscard]] std::expected<bool, std::string> is_focused();
  [[nodiscard]] std::expected<bool, std::string> is_visible();

 private:
  [[nodiscard]] std::expected<void, std::string> need_window() const;
  static gboolean on_delete_event(GtkWidget* widget, GdkEvent*, gpointer self);
  static gboolean on_close_key(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  void bind_close_keys();

  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  CloseRule close_rule_;
};

}  // namespace kelv::app
