#include "app/page_events.h"

#include <atomic>

#include "app/page_rest.h"
#include "app/window.h"
#include "platform/events.h"

namespace kelv::app::page_events {
namespace {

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
constexpr unsigned kUnseenByEngine = kCovered | kLocked;

// The bits as they stand. Written on the main thread, read by whichever thread emits.
std::atomic<unsigned> unseen{0};

// Takes the page's view out of the window while only this process knows that nobody can see it,
// so that the engine stops drawing it and the page counts as hidden; puts it back, with the
// keyboard focus it had, when the window can be seen again.
void show_view(bool shown) {
  GtkWindow* window = main_window();
  if (!window) return;
  GtkWidget* view = gtk_bin_get_child(GTK_BIN(window));
  if (!view || (gtk_widget_get_child_visible(view) != FALSE) == shown) return;
  if (!shown) {
    // The toolkit drops the window's focus on a child taken out; it goes back with it, so that
    // the keys reach the page again when the member returns to the window.
    g_object_set_data(G_OBJECT(view), "kelv-had-focus",
                      GINT_TO_POINTER(gtk_window_get_focus(window) == view ? 1 : 0));
    gtk_widget_set_child_visible(view, FALSE);
    return;
  }
  gtk_widget_set_child_visible(view, TRUE);
  if (g_object_get_data(G_OBJECT(view), "kelv-had-focus")) gtk_widget_grab_focus(view);
}

// Sets or clears `reason`; tells the view and the page's rest about what changed.
void set_unseen(Unseen reason, bool on) {
  const unsigned before = on ? unseen.fetch_or(reason) : unseen.fetch_and(~reason);
  const unsigned after = on ? before | reason : before & ~reason;
  if ((before & kUnseenByEngine) != (after & kUnseenByEngine))
    show_view((after & kUnseenByEngine) == 0);
  if ((before == 0) != (after == 0)) page_rest::window_seen(after == 0);
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer) {
  const auto hidden = GDK_WINDOW_STATE_WITHDRAWN | GDK_WINDOW_STATE_ICONIFIED;
  set_unseen(kOffScreen, (event->new_window_state & hidden) != 0);
  return FALSE;
}

void on_unmap(GtkWidget*, gpointer) {
  set_unseen(kOffScreen, true);
}

// The X server tells whenever the part of the window left uncovered changes, and once each time
// it is shown. A desktop that composites its windows reports them all uncovered.
gboolean on_visibility(GtkWidget*, GdkEventVisibility* event, gpointer) {
  set_unseen(kCovered, event->state == GDK_VISIBILITY_FULLY_OBSCURED);
  return FALSE;
}

bool wanted_when(std::string_view name, bool seen) {
  return seen || name != platform::events::kTick;
}

}  // namespace

void follow_window(GtkWindow* window) {
  if (!gtk_widget_get_mapped(GTK_WIDGET(window))) unseen.fetch_or(kOffScreen);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), nullptr);
  // Hidden to the tray, the window is unmapped by the toolkit itself: it is unseen from that
  // moment, whatever the window manager reports afterwards.
  g_signal_connect(window, "unmap", G_CALLBACK(on_unmap), nullptr);
  gtk_widget_add_events(GTK_WIDGET(window), GDK_VISIBILITY_NOTIFY_MASK);
  g_signal_connect(window, "visibility-notify-event", G_CALLBACK(on_visibility), nullptr);
}

void screen_locked(bool locked) {
  set_unseen(kLocked, locked);
}

bool seen() {
  return unseen.load() == 0;
}

bool wanted(std::string_view name) {
  return wanted_when(name, seen());
}

}  // namespace kelv::app::page_events
