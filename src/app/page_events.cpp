#include "app/page_events.h"

#include <atomic>
#include <cmath>
#include <cstdlib>

#include "util/thread_annotations.h"

namespace kelv::app::page_events {
namespace {

// Written on the main thread from the window's state, read by whichever thread emits.
std::atomic<bool> window_seen{true};

util::Mutex reports_mu;
ElapsedReports reports GUARDED_BY(reports_mu);

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer) {
  const auto hidden = GDK_WINDOW_STATE_WITHDRAWN | GDK_WINDOW_STATE_ICONIFIED;
  window_seen.store((event->new_window_state & hidden) == 0);
  return FALSE;
}

void on_unmap(GtkWidget*, gpointer) {
  window_seen.store(false);
}

}  // namespace

bool ElapsedReports::pass(int64_t secs, Clock::time_point now, bool seen) {
  if (!seen) {
    last_.reset();
    return false;
  }
  if (last_ && now - last_->at < kAtLeastEvery) {
    // What the page's clock shows by now, within a second either way: the page counts whole
    // seconds from when a report reached it, the core from when the session began, so the two
    // may differ by one whenever a report comes a little late (a screenshot being taken). The
    // figure itself only ever changes by more: an away span or a sleep is taken off whole, and
    // a new session starts elsewhere.
    const double since = std::chrono::duration<double>(now - last_->at).count();
    if (std::llabs(secs - (last_->secs + std::llround(since))) <= 1) return false;
  }
  if (secs > 0)
    last_ = Sent{secs, now};
  else
    last_.reset();
  return true;
}

void follow_window(GtkWindow* window) {
  window_seen.store(gtk_widget_get_mapped(GTK_WIDGET(window)) != FALSE);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), nullptr);
  // Hidden to the tray, the window is unmapped by the toolkit itself: it is unseen from that
  // moment, whatever the window manager reports afterwards.
  g_signal_connect(window, "unmap", G_CALLBACK(on_unmap), nullptr);
}

bool wanted(std::string_view name, const nlohmann::json& payload) {
  if (name != "kelv:tick") return true;
  const auto secs = payload.is_object() ? payload.find("elapsedSecs") : payload.end();
  if (secs == payload.end() || !secs->is_number_integer()) return window_seen.load();
  util::MutexLock lock(reports_mu);
  return reports.pass(secs->get<int64_t>(), ElapsedReports::Clock::now(), window_seen.load());
}

}  // namespace kelv::app::page_events
