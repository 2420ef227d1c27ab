#include "app/window.h"

#include <utility>

#include "kelv/config.h"

namespace kelv::app {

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

MainWindow::MainWindow(GtkApplication* app, GdkPixbuf* icon, CloseRule close_rule)
    : close_rule_(std::move(close_rule)) {
  GtkWidget* win = gtk_application_window_new(app);
  window_ = GTK_WINDOW(win);
  gtk_window_set_title(window_, config::kProductName);
  gtk_window_set_default_size(window_, kWindowWidth, kWindowHeight);
  GdkGeometry geo{};
  geo.min_width = kWindowMinWidth;
  geo.min_height = kWindowMinHeight;
  gtk_window_set_geometry_hints(window_, nullptr, &geo, GDK_HINT_MIN_SIZE);
  if (icon) gtk_window_set_icon(window_, icon);
  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete_event), this);
  g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), this);
  bind_close_keys();
}

MainWindow::~MainWindow() {
  if (window_) g_signal_handlers_disconnect_by_data(window_, this);
}

std::expected<void, std::string> MainWindow::need_window() const {
  if (!window_) return std::unexpected(std::string("window not found"));
  return {};
}

gboolean MainWindow::on_delete_event(GtkWidget* widget, GdkEvent*, gpointer self) {
  auto* me = static_cast<MainWindow*>(self);
  if (!me->close_rule_) return FALSE;
  const bool hold = me->close_rule_(
      [widget]() -> std::optional<bool> { return gtk_widget_get_visible(widget) != FALSE; });
  return hold ? TRUE : FALSE;
}

// Ctrl+Q quits as the tray's "Quit Kelvory" does and Ctrl+W closes as the close button does: both
// ask the window to close, so a running capture holds the close back while the page asks. Keys
// bound to the window come before the page's own, so the page cannot swallow them.
gboolean MainWindow::on_close_key(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer self) {
  static_cast<MainWindow*>(self)->request_close();
  return TRUE;
}

void MainWindow::bind_close_keys() {
  GtkAccelGroup* keys = gtk_accel_group_new();
  for (guint key : {GDK_KEY_q, GDK_KEY_w})
    gtk_accel_group_connect(keys, key, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE,
                            g_cclosure_new(G_CALLBACK(on_close_key), this, nullptr));
  gtk_window_add_accel_group(window_, keys);
  g_object_unref(keys);
}

void MainWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* me = static_cast<MainWindow*>(self);
  me->window_ = nullptr;
  me->view_ = nullptr;
}

void MainWindow::attach_view(WebKitWebView* view) {
  if (!window_) return;
  view_ = view;
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view));
}

void MainWindow::show_at_start(bool start_hidden) {
  if (!window_) return;
  if (start_hidden) {
    if (view_) gtk_widget_show(GTK_WIDGET(view_));
  } else {
    gtk_widget_show_all(GTK_WIDGET(window_));
  }
}

void MainWindow::request_close() {
  if (window_) gtk_window_close(window_);
}

void MainWindow::bring_back() {
  if (!window_) return;
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_deiconify(window_);
  gtk_window_present(window_);
}

std::expected<void, std::string> MainWindow::show() {
  auto r = need_window();
  if (r) gtk_widget_show(GTK_WIDGET(window_));
  return r;
}
std::expected<void, std::string> MainWindow::unminimize() {
  auto r = need_window();
  if (r) gtk_window_deiconify(window_);
  return r;
}
std::expected<void, std::string> MainWindow::set_focus() {
  auto r = need_window();
  if (r) gtk_window_present(window_);
  return r;
}
std::expected<void, std::string> MainWindow::set_size(int width, int height) {
  auto r = need_window();
  if (r) gtk_window_resize(window_, width, height);
  return r;
}
std::expected<void, std::string> MainWindow::destroy() {
  auto r = need_window();
  if (r) gtk_widget_destroy(GTK_WIDGET(window_));
  return r;
}
std::expected<bool, std::string> MainWindow::is_focused() {
  if (auto r = need_window(); !r) return std::unexpected(r.error());
  return gtk_window_is_active(window_) != FALSE;
}
std::expected<bool, std::string> MainWindow::is_visible() {
  if (auto r = need_window(); !r) return std::unexpected(r.error());
  return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE;
}

}  // namespace kelv::app
