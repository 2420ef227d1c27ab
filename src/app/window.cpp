#include "app/window.h"

#include <utility>

#include "kelv/config.h"

namespace kelv::app {
namespace {

// The window and its view, set while they exist; cleared together when the window is destroyed.
struct MainWindowState {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  GdkPixbuf* icon = nullptr;
  CloseRule close_rule;
};
MainWindowState w;

std::expected<void, std::string> need_window() {
  if (!w.window) return std::unexpected(std::string("window not found"));
  return {};
}

gboolean on_delete_event(GtkWidget* widget, GdkEvent*, gpointer) {
  if (!w.close_rule) return FALSE;
  const bool hold = w.close_rule(
      [widget]() -> std::optional<bool> { return gtk_widget_get_visible(widget) != FALSE; });
  return hold ? TRUE : FALSE;
}

// Ctrl+Q quits as the tray's "Quit Kelvory" does and Ctrl+W closes as the close button does: both
// ask the window to close, so a running capture holds the close back while the page asks. Keys
// bound to the window come before the page's own, so the page cannot swallow them.
gboolean on_close_key(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer) {
  request_main_window_close();
  return TRUE;
}

void bind_close_keys(GtkWindow* win) {
  GtkAccelGroup* keys = gtk_accel_group_new();
  for (guint key : {GDK_KEY_q, GDK_KEY_w})
    gtk_accel_group_connect(keys, key, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE,
                            g_cclosure_new(G_CALLBACK(on_close_key), nullptr, nullptr));
  gtk_window_add_accel_group(win, keys);
  g_object_unref(keys);
}

void on_destroy(GtkWidget*, gpointer) {
  w.window = nullptr;
  w.view = nullptr;
}

}  // namespace

GdkPixbuf* load_window_icon(const PackagedContext& ctx) {
  for (const char* path : {"/brand/icon-512.png", "/brand/icon-color.svg"}) {
    const EmbeddedAsset* asset = ctx.asset(path);
    if (!asset) continue;
    auto bytes = decompress(*asset);
    if (!bytes) continue;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    gdk_pixbuf_loader_set_size(loader, 512, 512);
    GdkPixbuf* pix = nullptr;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()),
                                bytes->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader))
        pix = gdk_pixbuf_add_alpha(p, FALSE, 0, 0, 0);
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    if (pix) return pix;
  }
  return nullptr;
}

void create_main_window(GtkApplication* app, GdkPixbuf* icon, CloseRule close_rule) {
  GtkWidget* win = gtk_application_window_new(app);
  w.window = GTK_WINDOW(win);
  w.close_rule = std::move(close_rule);
  gtk_window_set_title(w.window, config::kProductName);
  gtk_window_set_default_size(w.window, kWindowWidth, kWindowHeight);
  GdkGeometry geo{};
  geo.min_width = kWindowMinWidth;
  geo.min_height = kWindowMinHeight;
  gtk_window_set_geometry_hints(w.window, nullptr, &geo, GDK_HINT_MIN_SIZE);
  if (icon) gtk_window_set_icon(w.window, icon);
  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete_event), nullptr);
  g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), nullptr);
  bind_close_keys(w.window);
}

void attach_main_view(WebKitWebView* view) {
  if (!w.window) return;
  w.view = view;
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(view));
}

void show_main_window(bool start_hidden) {
  if (!w.window) return;
  if (start_hidden) {
    if (w.view) gtk_widget_show(GTK_WIDGET(w.view));
  } else {
    gtk_widget_show_all(GTK_WIDGET(w.window));
  }
}

GtkWindow* main_window() {
  return w.window;
}
WebKitWebView* main_view() {
  return w.view;
}
GdkPixbuf* window_icon() {
  return w.icon;
}
void set_window_icon(GdkPixbuf* icon) {
  w.icon = icon;
}

void request_main_window_close() {
  if (w.window) gtk_window_close(w.window);
}

void bring_back_main_window() {
  if (!w.window) return;
  gtk_widget_show(GTK_WIDGET(w.window));
  gtk_window_deiconify(w.window);
  gtk_window_present(w.window);
}

namespace window {

std::expected<void, std::string> show() {
  auto r = need_window();
  if (r) gtk_widget_show(GTK_WIDGET(w.window));
  return r;
}
std::expected<void, std::string> unminimize() {
  auto r = need_window();
  if (r) gtk_window_deiconify(w.window);
  return r;
}
std::expected<void, std::string> set_focus() {
  auto r = need_window();
  if (r) gtk_window_present(w.window);
  return r;
}
std::expected<void, std::string> set_size(int width, int height) {
  auto r = need_window();
  if (r) gtk_window_resize(w.window, width, height);
  return r;
}
std::expected<void, std::string> destroy() {
  auto r = need_window();
  if (r) gtk_widget_destroy(GTK_WIDGET(w.window));
  return r;
}
std::expected<bool, std::string> is_focused() {
  if (auto r = need_window(); !r) return std::unexpected(r.error());
  return gtk_window_is_active(w.window) != FALSE;
}
std::expected<bool, std::string> is_visible() {
  if (auto r = need_window(); !r) return std::unexpected(r.error());
  return gtk_widget_get_visible(GTK_WIDGET(w.window)) != FALSE;
}

}  // namespace window

}  // namespace kelv::app
