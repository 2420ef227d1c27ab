#include "app/page_events.h"

#include <atomic>

#include "app/page_rest.h"

namespace kelv::app::page_events {
namespace {

// Written on the main thread from the window's state, read by whichever thread emits.
std::atomic<bool> window_seen{true};

// Records whether the window is seen and tells the page's rest when that changed.
void set_seen(bool seen) {
  if (window_seen.exchange(seen) != seen) page_rest::window_seen(seen);
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer) {
  const auto hidden = GDK_WINDOW_STATE_WITHDRAWN | GDK_WINDOW_STATE_ICONIFIED;
  set_seen((event->new_window_state & hidden) == 0);
  return FALSE;
}

void on_unmap(GtkWidget*, gpointer) {
  set_seen(false);
}

bool wanted_when(std::string_view name, bool seen) {
  return seen || name != "kelv:tick";
}

}  // namespace

void follow_window(GtkWindow* window) {
  window_seen.store(gtk_widget_get_mapped(GTK_WIDGET(window)) != FALSE);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), nullptr);
  // Hidden to the tray, the window is unmapped by the toolkit itself: it is unseen from that
  // moment, whatever the window manager reports afterwards.
  g_signal_connect(window, "unmap", G_CALLBACK(on_unmap), nullptr);
}

bool seen() {
  return window_seen.load();
}

bool wanted(std::string_view name) {
  return wanted_when(name, window_seen.load());
}

}  // namespace kelv::app::page_events
