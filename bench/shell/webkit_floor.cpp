// The least this web engine costs for a window like the application's: the same toolkit start,
// web context and view settings, a window of the timer's size, and a page that is either empty
// or shows one clock moving on every second (what the timer pane must do at the least while a
// session is tracked). scripts/bench.d/floor.sh measures it beside the application.
//
//   kelv_webkit_floor blank|clock
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

#include "app/webview_settings.h"

namespace {

constexpr const char* kBlank =
    "<!doctype html><meta charset=utf-8><title>floor</title><body></body>";

// One line of tabular figures, changed once a second like the timer's clock.
constexpr const char* kClock = R"(<!doctype html><meta charset=utf-8><title>floor</title>
<style>p{font:600 40px sans-serif;font-variant-numeric:tabular-nums;margin:40px}</style>
<body><p id=t>00:00:00</p><script>
const t = document.getElementById('t');
let s = 0;
const two = (n) => String(n).padStart(2, '0');
setInterval(() => {
  s += 1;
  t.textContent = two(Math.floor(s / 3600)) + ':' + two(Math.floor(s / 60) % 60) + ':' + two(s % 60);
}, 1000);
</script></body>)";

}  // namespace

int main(int argc, char** argv) {
  const bool clock = argc > 1 && std::strcmp(argv[1], "clock") == 0;
  if (argc < 2 || (!clock && std::strcmp(argv[1], "blank") != 0)) {
    std::fprintf(stderr, "usage: kelv_webkit_floor blank|clock\n");
    return 2;
  }
  int gtk_argc = 1;
  if (!kelv::app::webview::start_toolkit(&gtk_argc, &argv)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  WebKitWebsiteDataManager* dm = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* wc = kelv::app::webview::new_web_context(dm);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", wc, nullptr));
  kelv::app::webview::apply_view_settings(webkit_web_view_get_settings(view), false);
  kelv::app::webview::trace_startup(view);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Kelvory floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 680);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(view, clock ? kClock : kBlank, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(wc);
  g_object_unref(dm);
  return 0;
}
