// Which of the core's events are worth handing to the page while its window cannot be seen.
// The capture engine reports the elapsed time every second; delivering that to a window nobody
// can see would wake the main loop and run script in the web process every second all day for a
// figure nobody sees. The page reads the elapsed time again whenever it is shown, so dropping
// those reports loses nothing. Every other event is delivered as it comes.
//
// The window cannot be seen while it is hidden or minimised, while other windows cover all of
// it, and while the screen is locked or the screensaver runs. The web engine notices the first
// by itself and stops drawing the page; the other two it does not notice, so the page's view is
// taken out of the window for as long as they last (the page then counts as hidden, as when
// minimised) and put back, drawn afresh, the moment the window can be seen again.
// Changes of what is seen are handed on (to the page's rest, page_rest.h).
// `follow_window` and `screen_locked` are main thread only; `seen` and `wanted` are thread-safe.
#pragma once
#include <gtk/gtk.h>

#include <atomic>
#include <functional>
#include <string_view>

#include "platform/events.h"
namespace kelv::app {

class PageEvents {
 public:
  // `seen_changed` runs on the main thread when the window comes into sight or goes out of it.
  explicit PageEvents(std::function<void(bool seen)> seen_changed);
  ~PageEvents();
  PageEvents(const PageEvents&) = delete;
  PageEvents& operator=(const PageEvents&) = delete;

  // Follows whether `window` is on screen and not covered by other windows. `window` must stay
  // until it is destroyed or this object goes.
  void follow_window(GtkWindow* window);

  // The screen was locked (or the screensaver started), or unlocked.
  void screen_locked(bool locked);

  // Whether the window can be seen now.
  bool seen() const { return unseen_.load() == 0; }

  // Whether an event named `name` goes to the page now.
  bool wanted(std::string_view name) const { return seen() || name != platform::events::kTick; }

 private:
  // Why the window cannot be seen now, one bit each; it is seen when no bit is set.
  enum Unseen : unsigned {
    // Hidden, withdrawn or minimised.
    kOffScreen = 1u << 0,
    // On screen, but other windows cover every part of it.
    kCovered = 1u << 1,
    // The screen is locked or the screensaver runs.
    kLocked = 1u << 2,
  };
  // The reasons the web engine does not see for itself.
  static constexpr unsigned kUnseenByEngine = kCovered | kLocked;

  void show_view(bool shown);
  void set_unseen(Unseen reason, bool on);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static void on_unmap(GtkWidget*, gpointer self);
  static gboolean on_visibility(GtkWidget*, GdkEventVisibility* event, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);

  std::function<void(bool)> seen_changed_;
  GtkWindow* window_ = nullptr;
  // The bits as they stand. Written on the main thread, read by whichever thread emits.
  std::atomic<unsigned> unseen_{0};
};

}  // namespace kelv::app
