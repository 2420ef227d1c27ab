#include "app/page_events.h"

#include <utility>

namespace kelv::app {

PageEvents::PageEvents(std::function<void(bool seen)> seen_changed)
    : seen_changed_(std::move(seen_changed)) {}

PageEvents::~PageEvents() {
  if (window_) g_signal_handlers_disconnect_by_data(window_, this);
}

// Takes the page's view out of the window while only this process knows that nobody can see it,
// so that the engine stops drawing it and the page counts as hidden; puts it back, with the
// keyboard focus it had, when the window can be seen again.
void PageEvents::show_view(bool shown) {
  if (!window_) return;
  GtkWidget* view = gtk_bin_get_child(GTK_BIN(window_));
  if (!view || (gtk_widget_get_child_visible(view) != FALSE) == shown) return;
  if (!shown) {
    // The toolkit drops the window's focus on a child taken out; it goes back with it, so that
    // the keys reach the page again when the member returns to the window.
    g_object_set_data(G_OBJECT(view), "kelv-had-focus",
                      GINT_TO_POINTER(gtk_window_get_focus(window_) == view ? 1 : 0));
    gtk_widget_set_child_visible(view, FALSE);
    return;
  }
  gtk_widget_set_child_visible(view, TRUE);
  if (g_object_get_data(G_OBJECT(view), "kelv-had-focus")) gtk_widget_grab_focus(view);
}

// Sets or clears `reason`; tells the view and whoever follows what is seen about what changed.
void PageEvents::set_unseen(Unseen reason, bool on) {
  const unsigned before = on ? unseen_.fetch_or(reason) : unseen_.fetch_and(~reason);
  const unsigned after = on ? before | reason : before & ~reason;
  if ((before & kUnseenByEngine) != (after & kUnseenByEngine))
    show_view((after & kUnseenByEngine) == 0);
  if ((before == 0) != (after == 0) && seen_changed_) seen_changed_(after == 0);
}

gboolean PageEvents::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  const auto hidden = GDK_WINDOW_STATE_WITHDRAWN | GDK_WINDOW_STATE_ICONIFIED;
  static_cast<PageEvents*>(self)->set_unseen(kOffScreen, (event->new_window_state & hidden) != 0);
  return FALSE;
}

void PageEvents::on_unmap(GtkWidget*, gpointer self) {
  static_cast<PageEvents*>(self)->set_unseen(kOffScreen, true);
}

// The X server tells whenever the part of the window left uncovered changes, and once each time
// it is shown. A desktop that composites its windows reports them all uncovered.
gboolean PageEvents::on_visibility(GtkWidget*, GdkEventVisibility* event, gpointer self) {
  static_cast<PageEvents*>(self)->set_unseen(kCovered,
                                             event->state == GDK_VISIBILITY_FULLY_OBSCURED);
  return FALSE;
}

void PageEvents::on_destroy(GtkWidget*, gpointer self) {
  static_cast<PageEvents*>(self)->window_ = nullptr;
}

void PageEvents::follow_window(GtkWindow* window) {
  window_ = window;
  if (!gtk_widget_get_mapped(GTK_WIDGET(window))) unseen_.fetch_or(kOffScreen);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), this);
  // Hidden to the tray, the window is unmapped by the toolkit itself: it is unseen from that
  // moment, whatever the window manager reports afterwards.
  g_signal_connect(window, "unmap", G_CALLBACK(on_unmap), this);
  gtk_widget_add_events(GTK_WIDGET(window), GDK_VISIBILITY_NOTIFY_MASK);
  g_signal_connect(window, "visibility-notify-event", G_CALLBACK(on_visibility), this);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
}

void PageEvents::screen_locked(bool locked) {
  set_unseen(kLocked, locked);
}

}  // namespace kelv::app
