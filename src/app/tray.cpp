#include "app/tray.h"

#include <gdk/gdkx.h>
#include <libayatana-appindicator/app-indicator.h>
#include <stdlib.h>

#include <filesystem>
#include <utility>

#include "platform/events.h"
#include "util/atomic_file.h"
#include "util/log.h"

namespace kelv::app::tray {
namespace fs = std::filesystem;

namespace {

constexpr const char* kIdKey = "kelv-tray-id";
constexpr const char* kIconStem = "com.kelv.tracker-tray-icon";

// Status-notifier hosts load the icon by name from the item's icon theme path, so the window
// icon is written as a PNG into the user's runtime directory (private to the user), or into a
// fresh private temporary directory when there is none. Answers the directory.
std::optional<fs::path> write_icon(GdkPixbuf* icon, std::optional<fs::path>& dir_made) {
  gchar* png = nullptr;
  gsize size = 0;
  if (!gdk_pixbuf_save_to_buffer(icon, &png, &size, "png", nullptr, nullptr)) return std::nullopt;
  const std::string bytes(png, size);
  g_free(png);
  std::error_code ec;
  fs::path dir = g_get_user_runtime_dir();
  if (!fs::is_directory(dir, ec)) {
    std::string tmpl = (fs::path(g_get_tmp_dir()) / "kelvory-tray-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return std::nullopt;
    dir = tmpl;
    dir_made = dir;
  }
  if (!util::write_file_atomic(dir / (std::string(kIconStem) + ".png"), bytes, 0644))
    return std::nullopt;
  return dir;
}

// Without a status-notifier host on the bus the indicator falls back to a GTK status icon, which
// is an XEmbed tray icon and exists only on an X server. On a Wayland display GTK cannot build
// one and fails two assertions at every start; there the indicator keeps waiting for a host
// instead (GNOME Shell shows status-notifier items only through an extension; without it the
// program has no tray, as it has none on X11 without a tray).
GtkStatusIcon* fallback_on_x11_only(AppIndicator* self) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  auto* base = static_cast<AppIndicatorClass*>(g_type_class_peek(APP_INDICATOR_TYPE));
  return base && base->fallback ? base->fallback(self) : nullptr;
}

// The indicator's own type: the library's, with the fallback above.
GType indicator_type() {
  static const GType type = [] {
    GTypeQuery base{};
    g_type_query(APP_INDICATOR_TYPE, &base);
    return g_type_register_static_simple(
        APP_INDICATOR_TYPE, "KelvTrayIndicator", base.class_size,
        [](gpointer klass, gpointer) {
          static_cast<AppIndicatorClass*>(klass)->fallback = fallback_on_x11_only;
        },
        base.instance_size, nullptr, static_cast<GTypeFlags>(0));
  }();
  return type;
}

}  // namespace

void Tray::on_item_activate(GtkMenuItem* item, gpointer self) {
  auto* tray = static_cast<Tray*>(self);
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey));
  if (id && tray->host_) handle_menu_item(id, *tray->host_);
}

void handle_menu_item(std::string_view id, TrayHost& host) {
  if (id == "quit") {
    // The close button's path decides whether a running capture holds the close back.
    if (host.has_main_window()) {
      host.close_main_window();
    } else {
      host.exit_app(0);
    }
    return;
  }
  if (id == "open" || id == "dashboard") {
    if (host.has_main_window()) {
      host.show_main_window();
      host.focus_main_window();
      host.unminimize_main_window();
    }
  }
  if (const auto event = platform::events::tray_event(id)) host.emit(*event, nullptr);
}

std::expected<void, std::string> Tray::setup(std::shared_ptr<TrayHost> host, GdkPixbuf* icon) {
  if (indicator_) return std::unexpected(std::string("the tray exists already"));
  GtkWidget* menu = gtk_menu_new();
  if (!menu) return std::unexpected(std::string("could not build the tray menu"));
  g_object_ref_sink(menu);
  for (const MenuEntry& e : kMenu) {
    GtkWidget* item = e.id == "separator"
                          ? gtk_separator_menu_item_new()
                          : gtk_menu_item_new_with_label(std::string(e.label).c_str());
    if (!item) {
      g_object_unref(menu);
      return std::unexpected("could not build the tray menu item " + std::string(e.id));
    }
    if (e.id != "separator") {
      g_object_set_data_full(G_OBJECT(item), kIdKey, g_strdup(std::string(e.id).c_str()), g_free);
      g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), this);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  // The menu is exported over D-Bus only with its items visible.
  gtk_widget_show_all(menu);

  std::optional<fs::path> icon_dir;
  if (icon) {
    icon_dir = write_icon(icon, icon_dir_made_);
    if (icon_dir) icon_file_ = *icon_dir / (std::string(kIconStem) + ".png");
    if (!icon_dir) util::log_line("tray", "could not write the tray icon; showing none");
  }
  // As app_indicator_new builds it, with the type above.
  auto* ind = static_cast<AppIndicator*>(g_object_new(indicator_type(), "id", kTrayId, "category",
                                                      "ApplicationStatus", "icon-name",
                                                      icon_dir ? kIconStem : "", nullptr));
  if (!ind) {
    g_object_unref(menu);
    return std::unexpected(std::string("could not build the tray indicator"));
  }
  if (icon_dir) app_indicator_set_icon_theme_path(ind, icon_dir->c_str());
  app_indicator_set_title(ind, kTitleNotTracking);
  app_indicator_set_menu(ind, GTK_MENU(menu));
  app_indicator_set_status(ind, APP_INDICATOR_STATUS_ACTIVE);
  indicator_ = ind;
  menu_ = menu;
  host_ = std::move(host);
  return {};
}

void Tray::set_tracking_indicator(bool active) {
  if (!indicator_) return;
  app_indicator_set_title(indicator_, active ? kTitleTracking : kTitleNotTracking);
}

std::string Tray::current_title() const {
  if (!indicator_) return {};
  const gchar* t = app_indicator_get_title(indicator_);
  return t ? t : "";
}

void Tray::teardown() {
  if (indicator_) g_object_unref(std::exchange(indicator_, nullptr));
  if (GtkWidget* menu = std::exchange(menu_, nullptr)) {
    gtk_widget_destroy(menu);
    g_object_unref(menu);
  }
  std::error_code ec;
  if (icon_file_) fs::remove(*std::exchange(icon_file_, std::nullopt), ec);
  if (icon_dir_made_) fs::remove(*std::exchange(icon_dir_made_, std::nullopt), ec);
  host_.reset();
}

}  // namespace kelv::app::tray
