// The tray icon and its menu: a status-notifier item ("kelv-tray") built with
// libayatana-appindicator, whose menu is exported over com.canonical.dbusmenu. Most entries only
// tell the page ("tray:" events); "open" and "dashboard" bring the window forward and "quit" closes
// it as its close button would. Main thread only.
#pragma once
#include <gtk/gtk.h>

#include <array>
#include <expected>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// The indicator's type, as the library names it.
typedef struct _AppIndicator AppIndicator;

namespace kelv::app::tray {

inline constexpr const char* kTrayId = "kelv-tray";
inline constexpr const char* kTitleNotTracking = "Kelvory \u2014 not tracking";
inline constexpr const char* kTitleTracking = "Kelvory \u2014 tracking";

struct MenuEntry {
  std::string_view id;     // "separator" for a separator
  std::string_view label;  // empty for a separator
};

// The menu, top to bottom. Never changed after it is built.
inline constexpr std::array<MenuEntry, 11> kMenu = {{
    {"start", "Start Working"},
    {"stop", "Stop Working"},
    {"note", "Add Time Note"},
    {"open", "Open Timer"},
    {"separator", ""},
    {"dashboard", "Open Dashboard"},
    {"updates", "Check for Updates"},
    {"separator", ""},
    {"signout", "Sign Out"},
    {"separator", ""},
    {"quit", "Quit Kelvory"},
}};

// What the menu handler needs of the application. The shell's implementation reaches the main
// window and the page; tests record the calls. Main thread only.
class TrayHost {
 public:
  virtual ~TrayHost() = default;
  virtual bool has_main_window() = 0;
  // Asks the main window to close exactly as its close button would (the close rules apply).
  virtual void close_main_window() = 0;
  virtual void show_main_window() = 0;
  virtual void focus_main_window() = 0;
  virtual void unminimize_main_window() = 0;
  // Ends the application through its normal exit path.
  virtual void exit_app(int code) = 0;
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
};

// The menu handler: what choosing the entry `id` does.
void handle_menu_item(std::string_view id, TrayHost& host);

// The tray of a running application. Main thread only.
class Tray {
 public:
  Tray() = default;
  ~Tray() { teardown(); }
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Builds the menu and the indicator with `host` and `icon` (null: no icon of its own). An error
  // aborts start-up. Without a status-notifier host on the bus the indicator simply has no host;
  // that is not an error.
  [[nodiscard]] std::expected<void, std::string> setup(std::shared_ptr<TrayHost> host,
                                                       GdkPixbuf* icon);

  // Switches the indicator's title (the text a status-notifier host shows for it) between
  // "Kelvory — tracking" and "Kelvory — not tracking". Without a tray nothing happens.
  void set_tracking_indicator(bool active);

  // The indicator's current title; empty without a tray. For tests.
  std::string current_title() const;
  // Removes the tray again, with the picture it wrote for its icon; the shell does so at exit.
  void teardown();

 private:
  static void on_item_activate(GtkMenuItem* item, gpointer self);

  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::shared_ptr<TrayHost> host_;
  // The picture written for the indicator, and the directory made for it when there was no
  // runtime directory; both are removed with the tray.
  std::optional<std::filesystem::path> icon_file_;
  std::optional<std::filesystem::path> icon_dir_made_;
};

}  // namespace kelv::app::tray
