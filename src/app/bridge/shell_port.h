// What the commands need of the desktop shell: window control, process control, the URL opener,
// notifications, the tray indicator and the updater. The GTK shell implements it; tests fake it.
// Window, process, notify and tray calls are made on the main thread; the updater calls are made
// from a worker thread and must be thread-safe.
#pragma once
#include <expected>
#include <nlohmann/json.hpp>
#include <string>

namespace kelv::bridge {

class ShellPort {
 public:
  virtual ~ShellPort() = default;

  [[nodiscard]] virtual std::expected<void, std::string> window_show() = 0;
  [[nodiscard]] virtual std::expected<void, std::string> window_unminimize() = 0;
  [[nodiscard]] virtual std::expected<void, std::string> window_set_focus() = 0;
  [[nodiscard]] virtual std::expected<void, std::string> window_set_size(int width, int height) = 0;
  [[nodiscard]] virtual std::expected<void, std::string> window_destroy() = 0;
  [[nodiscard]] virtual std::expected<bool, std::string> window_is_focused() = 0;
  [[nodiscard]] virtual std::expected<bool, std::string> window_is_visible() = 0;

  // Ends the application through its normal exit path (the exit hook runs).
  virtual void exit_process(int code) = 0;
  virtual void restart_process() = 0;
  // Opens an http(s) or mailto URL in the user's default application.
  [[nodiscard]] virtual std::expected<void, std::string> open_url(const std::string& url) = 0;

  // `notify_os`: never fails towards the page.
  virtual void notify(const std::string& title, const std::string& body) = 0;
  // `set_tracking_indicator`: never fails towards the page.
  virtual void set_tracking_indicator(bool active) = 0;

  // Asks the update endpoint; null when there is nothing newer, else {version, body, date}.
  [[nodiscard]] virtual std::expected<nlohmann::json, std::string> updater_check() = 0;
  // Downloads, verifies and installs the newer version found by the check.
  [[nodiscard]] virtual std::expected<void, std::string> updater_download_and_install() = 0;

  // Whether the program starts at login (its autostart entry is in place and switched on).
  [[nodiscard]] virtual std::expected<bool, std::string> start_at_login() = 0;
  // Writes or removes the autostart entry.
  [[nodiscard]] virtual std::expected<void, std::string> set_start_at_login(bool enabled) = 0;

  // `page_restored`: the page has loaded and listens. Answers {sessionId, heldShots, record}: the
  // session being captured (null when none), the screenshots taken while the page rested and the
  // record the page handed over before it (null when it did not rest); the events held meanwhile
  // wait for `page_ready`.
  virtual nlohmann::json page_restored() = 0;
  // `page_ready`: the page has taken back what it held; the held events are delivered now.
  virtual void page_ready() = 0;
  // `cancel_close`: the page keeps the application open after a held-back close.
  virtual void cancel_close() = 0;
};

}  // namespace kelv::bridge
