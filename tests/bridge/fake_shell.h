// A shell port for dispatcher tests: records what the commands asked of the shell.
#pragma once
#include <stdexcept>
#include <string>
#include <vector>

#include "app/bridge/lifecycle.h"
#include "app/bridge/shell_port.h"

namespace kelv::test {

class FakeShell final : public bridge::ShellPort {
 public:
  std::vector<std::string> calls;
  bool has_window = true;
  bool updater_throws = false;  // the updater fails with an exception, as a bug would
  bool autostart_on = false;
  // When set, the start-at-login calls fail with this text.
  std::string autostart_error;

  std::expected<void, std::string> window_show() override { return call("show"); }
  std::expected<void, std::string> window_unminimize() override { return call("unminimize"); }
  std::expected<void, std::string> window_set_focus() override { return call("set_focus"); }
  std::expected<void, std::string> window_set_size(int w, int h) override {
    return call("set_size " + std::to_string(w) + "x" + std::to_string(h));
  }
  std::expected<void, std::string> window_destroy() override { return call("destroy"); }
  std::expected<bool, std::string> window_is_focused() override { return true; }
  std::expected<bool, std::string> window_is_visible() override { return true; }
  void exit_process(int code) override { calls.push_back("exit " + std::to_string(code)); }
  void restart_process() override { calls.push_back("restart"); }
  std::expected<void, std::string> open_url(const std::string& url) override {
    return call("open " + url);
  }
  void notify(const std::string& t, const std::string& b) override {
    calls.push_back("notify " + t + "|" + b);
  }
  void set_tracking_indicator(bool a) override {
    calls.push_back(std::string("indicator ") + (a ? "on" : "off"));
  }
  std::expected<nlohmann::json, std::string> updater_check() override {
    calls.push_back("update check");
    if (updater_throws) throw std::runtime_error("manifest parser crashed");
    return nlohmann::json(nullptr);
  }
  std::expected<void, std::string> updater_download_and_install() override {
    if (updater_throws) throw std::logic_error("installer crashed");
    return call("update install");
  }
  std::expected<bool, std::string> start_at_login() override {
    if (!autostart_error.empty()) return std::unexpected(autostart_error);
    return autostart_on;
  }
  std::expected<void, std::string> set_start_at_login(bool enabled) override {
    calls.push_back(std::string("start at login ") + (enabled ? "on" : "off"));
    if (!autostart_error.empty()) return std::unexpected(autostart_error);
    autostart_on = enabled;
    return {};
  }
  nlohmann::json page_restored() override {
    calls.push_back("page restored");
    return {{"sessionId", nullptr}, {"heldShots", 0}, {"record", nullptr}};
  }
  void page_ready() override { calls.push_back("page ready"); }
  // The close flow the shell would hand `cancel_close` to, if any.
  bridge::CloseFlow* close_flow = nullptr;
  void cancel_close() override {
    calls.push_back("cancel close");
    if (close_flow) close_flow->cancel();
  }

 private:
  std::expected<void, std::string> call(std::string what) {
    calls.push_back(std::move(what));
    if (!has_window) return std::unexpected(std::string("window not found"));
    return {};
  }
};

}  // namespace kelv::test
