// The least this web engine costs for a window like the application's: the same toolkit start,
// web context and view settings, a window of the timer's size, and a page that is either empty
// or shows one clock moving on every second (what the timer pane must do at the least while a
// session is tracked), or everything the tracking timer moves every second, or a page from a file
// (the tracking benchmark saves the application's own timer as drawn) with those same pieces
// moving. The engine's allocator keeps its own pace unless KELV_FLOOR_WEB_PROCESS is set (below).
// scripts/bench.d/floor.sh measures it beside the application.
//
//   kelv_webkit_floor blank|clock|timer|PAGE.html
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/heap.h"
#include "app/webview_settings.h"
#include "util/atomic_file.h"

namespace {

// Moves every figure (class "t") on by a second and steps every dot (class "dot") through the
// timer's pulse, once a second, in one go as the timer does.
constexpr const char* kTick = R"(<script>
const figures = document.querySelectorAll('.t');
const dots = document.querySelectorAll('.dot');
let s = 0;
const two = (n) => String(n).padStart(2, '0');
setInterval(() => {
  s += 1;
  const text = two(Math.floor(s / 3600)) + ':' + two(Math.floor(s / 60) % 60) + ':' + two(s % 60);
  for (const f of figures) f.textContent = text;
  for (const d of dots) d.style.opacity = [1, 0.7, 0.4, 0.7][s % 4];
}, 1000);
</script>)";

// One line of tabular figures, like the timer's clock.
constexpr const char* kClock = R"(<style>
body{font:600 40px sans-serif;font-variant-numeric:tabular-nums;margin:40px}
</style><p class=t>00:00:00</p>)";

// What the tracking timer moves every second, laid out as it lays it out: the day's clock in the
// middle, the week's and the session's figures below it, the tracked project's time in its row
// and two pulsing dots.
constexpr const char* kTimer = R"(<style>
body{margin:0;font:14px sans-serif;font-variant-numeric:tabular-nums}
.ring{margin:24px auto;width:208px;height:208px;display:grid;place-items:center;
  border-radius:50%;border:14px solid #dde}
.ring p{font:600 36px sans-serif;margin:0}
.row{display:flex;justify-content:space-between;padding:10px 24px}
.dot{display:inline-block;width:8px;height:8px;border-radius:50%;background:#46c}
</style>
<p style="padding:0 24px"><span class=dot></span> Tracking</p>
<div class=ring><p class=t>00:00:00</p></div>
<div class=row><span>This week <b class=t>00:00:00</b></span>
<span>This session <b class=t>00:00:00</b></span></div>
<div class=row style="margin-top:120px"><span><span class=dot></span> Project</span>
<span class=t>00:00:00</span></div>)";

// The page for a name on the command line, or the contents of an HTML file named there (to
// weigh one way of drawing something against another), whose pieces of class "t" and "dot" move
// every second as the timer's do; empty for anything else.
std::string page_html(const std::string& name) {
  const std::string head = "<!doctype html><meta charset=utf-8><title>floor</title>";
  if (name == "blank") return head;
  if (name == "clock") return head + kClock + kTick;
  if (name == "timer") return head + kTimer + kTick;
  if (name.ends_with(".html")) {
    const std::string file = kelv::util::read_file(name).value_or("");
    return file.empty() ? file : file + kTick;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const std::string html = page_html(argc > 1 ? argv[1] : "");
  if (html.empty()) {
    std::fprintf(stderr, "usage: kelv_webkit_floor blank|clock|timer|PAGE.html\n");
    return 2;
  }
  int gtk_argc = 1;
  if (!kelv::app::webview::start_toolkit(&gtk_argc, &argv)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  WebKitWebsiteDataManager* dm = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* wc = kelv::app::webview::new_web_context(dm);
  // KELV_FLOOR_WEB_PROCESS names the folder of the application's module for the page's process:
  // the engine's allocator is then paced in both processes as the application paces it.
  if (const char* modules = std::getenv("KELV_FLOOR_WEB_PROCESS")) {
    kelv::app::heap::pace_engine_scavenger();
    webkit_web_context_set_web_extensions_directory(wc, modules);
  }
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", wc, nullptr));
  kelv::app::webview::apply_view_settings(webkit_web_view_get_settings(view), false);
  kelv::app::webview::trace_startup(view);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Kelvory floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 680);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(view, html.c_str(), "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(wc);
  g_object_unref(dm);
  return 0;
}
