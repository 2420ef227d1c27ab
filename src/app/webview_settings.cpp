#include "app/webview_settings.h"

#include <dlfcn.h>
#include <gdk/gdkx.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/heap.h"
#include "util/atomic_file.h"
#include "util/log.h"

namespace kelv::app::webview {
namespace {

constexpr const char* kWebProcessModule = "libkelvory-web-process.so";

// Milliseconds since this process started, from its start time in /proc/self/stat.
long ms_since_start() {
  auto stat = util::read_file("/proc/self/stat");
  if (!stat) return -1;
  // Field 22 (after the command name in parentheses) is the start time in clock ticks since boot.
  std::istringstream fields(stat->substr(stat->rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const double started = std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
  return static_cast<long>((now.tv_sec + now.tv_nsec / 1e9 - started) * 1000.0);
}

// How often the web process measures its own memory against the engine's thresholds; the
// engine's default is every 30 s.
constexpr double kMemoryCheckSecs = 300;

// Whether the page is drawn with accelerated compositing: only when the user asks for it.
bool compositing_wanted() {
  return std::getenv("WEBKIT_FORCE_COMPOSITING_MODE") != nullptr;
}

// Where the module for the page's process lies: beside the executable in a build tree, under
// lib/kelvory once installed. Only a folder that holds our own module is offered to the engine,
// which loads every module in it.
std::optional<std::filesystem::path> web_process_module_dir() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  for (const auto& dir : {exe.parent_path() / "web-process",
                          exe.parent_path().parent_path() / "lib" / "kelvory" / "web-process"}) {
    if (std::filesystem::is_regular_file(dir / kWebProcessModule, error)) return dir;
  }
  return std::nullopt;
}

}  // namespace

bool start_toolkit(int* argc, char*** argv) {
  if (compositing_wanted()) return gtk_init_check(argc, argv);
  // The toolkit would open the GL driver at start only to choose a window visual for GL drawing
  // that nothing in this window does. It reads the setting once, while it starts.
  const bool user_set = std::getenv("GDK_GL") != nullptr;
  if (!user_set) setenv("GDK_GL", "disable", 1);
  const bool started = gtk_init_check(argc, argv);
  if (!user_set) unsetenv("GDK_GL");
  // The web engine opens an EGL display in this process before it starts the web process, only
  // to tell the web process about buffer sharing that compositing would use. The EGL loader reads
  // its vendor list once, at its first call: make that call now with the list pointed at nothing,
  // then put the environment back so that the web process, which draws with EGL, loads it as
  // usual.
  // Only on X11, where this has been seen to work: on Wayland the engine's display in this
  // process is an EGL display it may not do without. A user's own setting of the list is left
  // alone.
  if (!started || !GDK_IS_X11_DISPLAY(gdk_display_get_default()) ||
      std::getenv("__EGL_VENDOR_LIBRARY_DIRS") || std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES"))
    return started;
  void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_NOLOAD);
  if (!egl) return started;
  using QueryString = const char* (*)(void*, int);
  constexpr int kEglExtensions = 0x3055;  // EGL_EXTENSIONS
  if (auto query = reinterpret_cast<QueryString>(dlsym(egl, "eglQueryString"))) {
    setenv("__EGL_VENDOR_LIBRARY_DIRS", "/nonexistent", 1);
    query(nullptr, kEglExtensions);
    unsetenv("__EGL_VENDOR_LIBRARY_DIRS");
  }
  dlclose(egl);
  return started;
}

WebKitWebContext* new_web_context(WebKitWebsiteDataManager* data_manager) {
  // The engine's own limits and thresholds: at this page's size lower ones freed nothing
  // measurable. Only the web process's check of its own memory is made rarer: each check reads
  // and parses all of /proc/self/smaps, which was half of that process's CPU while the window sat
  // idle, and a page this small takes minutes, not seconds, to grow enough to matter.
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryCheckSecs);
  auto* wc =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager,
                                      "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  // The page's process paces its allocator from a module of ours, as this process does (see
  // heap::pace_engine_scavenger), and runs the page's script without the optimising compilers.
  // Without the module the page runs just the same.
  if (const auto dir = web_process_module_dir())
    webkit_web_context_set_web_extensions_directory(wc, dir->c_str());
  else
    util::log_line("app", "the module for the page's process is not installed");
  // One document, served from memory: nothing to gain from a browser's resource caches.
  webkit_web_context_set_cache_model(wc, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return wc;
}

void apply_view_settings(WebKitSettings* settings, bool automation) {
  // Without a GPU, accelerated compositing runs every frame through a software GL stack (and
  // keeps that stack loaded in the web process); drawing the page straight into the window
  // halves the web process's memory for a window this small. A user who wants compositing back
  // sets WEBKIT_FORCE_COMPOSITING_MODE=1.
  if (!compositing_wanted())
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings, automation ? TRUE : FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  // A single page that never navigates back: a page cache would only hold a second copy.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  // The page plays no sound or video and draws no 3D; each of these would start its engine.
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_enable_mediasource(settings, FALSE);
  webkit_settings_set_enable_encrypted_media(settings, FALSE);
}

void scale_text_only(WebKitWebView* view) {
  // The desktop's text size (its font resolution) should enlarge the text only, as it does in
  // every other application. The engine applies it as a zoom of the whole page, which shrinks the
  // window's width in page pixels by the same factor: at 200 % text the expanded window would be
  // too narrow for the dashboard, and the collapsed one half as wide as the timer it holds.
  // Switching the view to text-only zoom once the page is there moves that zoom onto the text.
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     webkit_settings_set_zoom_text_only(webkit_web_view_get_settings(v), TRUE);
                   }),
                   nullptr);
}

void trim_after_load(WebKitWebView* view) {
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     g_signal_handlers_disconnect_by_data(v, GINT_TO_POINTER(3));
                     heap::trim();
                   }),
                   GINT_TO_POINTER(3));
}

namespace {

// Every handler connected to the loss of focus of `instance`.
std::vector<gulong> focus_out_handlers(GObject* instance) {
  std::vector<gulong> found;
  const guint signal = g_signal_lookup("focus-out-event", G_OBJECT_TYPE(instance));
  while (const gulong h = g_signal_handler_find(
             instance, static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED),
             signal, 0, nullptr, nullptr, nullptr)) {
    found.push_back(h);
    g_signal_handler_block(instance, h);
  }
  for (const gulong h : found) g_signal_handler_unblock(instance, h);
  return found;
}

struct FocusWatch {
  // The window's handlers from before the view went in: the toolkit's and ours.
  std::vector<gulong> before_view;
  bool held = false;
};

void hold_engine_focus_out(GtkWidget* view, gpointer data) {
  auto* watch = static_cast<FocusWatch*>(data);
  if (watch->held) return;
  watch->held = true;
  GObject* window = G_OBJECT(gtk_widget_get_toplevel(view));
  int held = 0;
  for (const gulong h : focus_out_handlers(window)) {
    if (std::ranges::find(watch->before_view, h) != watch->before_view.end()) continue;
    g_signal_handler_block(window, h);
    ++held;
  }
  if (held != 1)
    util::log_line("app", "the engine's watch on the window's focus was not found as expected (" +
                              std::to_string(held) + " held back)");
}

}  // namespace

void keep_window_active(GtkWindow* window, WebKitWebView* view) {
  // The engine follows the window's focus through a handler it puts on the window when the view
  // goes in, with data of its own: what handles the loss of focus before that is the toolkit's or
  // ours, and what is new once the view is shown is the engine's. Only that one is held back; the
  // engine still learns when the window becomes active.
  g_signal_connect_data(
      view, "map", G_CALLBACK(hold_engine_focus_out),
      new FocusWatch{focus_out_handlers(G_OBJECT(window))},
      [](gpointer data, GClosure*) { delete static_cast<FocusWatch*>(data); }, G_CONNECT_AFTER);
}

void trace_startup(WebKitWebView* view) {
  if (!std::getenv("KELV_STARTUP_TRACE")) return;
  g_signal_connect(
      view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
        if (event != WEBKIT_LOAD_FINISHED) return;
        g_signal_handlers_disconnect_by_data(v, GINT_TO_POINTER(1));
        util::log_line("app",
                       "page loaded " + std::to_string(ms_since_start()) + " ms after start");
        // The first frame the view draws once the page has loaded is the first that
        // shows it.
        g_signal_connect_after(
            v, "draw", G_CALLBACK(+[](GtkWidget* w, cairo_t*, gpointer) -> gboolean {
              g_signal_handlers_disconnect_by_data(w, GINT_TO_POINTER(2));
              util::log_line(
                  "app", "page painted " + std::to_string(ms_since_start()) + " ms after start");
              return FALSE;
            }),
            GINT_TO_POINTER(2));
        gtk_widget_queue_draw(GTK_WIDGET(v));
      }),
      GINT_TO_POINTER(1));
}

}  // namespace kelv::app::webview
