#include "app/shell.h"

#include <glib-unix.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/autostart.h"
#include "app/bridge/dispatcher.h"
#include "app/bridge/lifecycle.h"
#include "app/bridge_transport.h"
#include "app/cli.h"
#include "app/core/core.h"
#include "app/heap.h"
#include "app/main_thread.h"
#include "app/notify.h"
#include "app/packaged_context.h"
#include "app/page_events.h"
#include "app/page_rest.h"
#include "app/tray.h"
#include "app/updater.h"
#include "app/web_view.h"
#include "app/webview_settings.h"
#include "app/worker_pool.h"
#include "kelv/config.h"
#include "platform/linux/gio_screen_lock.h"
#include "platform/screen_lock.h"
#include "util/data_dir.h"
#include "util/log.h"

namespace kelv::app {
namespace {

using nlohmann::json;

// Main-thread state of the shell.
struct Shell {
  GtkApplication* gapp = nullptr;
  bool automation = false;
  bool start_hidden = false;
  std::unique_ptr<PackagedContext> ctx;
  // The engines; made before, and destroyed after, the pool whose jobs use them.
  std::unique_ptr<Core> core;
  std::unique_ptr<WorkerPool> pool;
  std::unique_ptr<bridge::ShellPort> port;
  std::unique_ptr<bridge::Dispatcher> dispatcher;
  // Whether the screen is locked: nobody sees the window then.
  std::unique_ptr<platform::ScreenLock> screen_lock;
  int exit_code = 0;
  bool restart = false;
  std::filesystem::path exe;
  std::vector<std::string> args;
};
Shell g;

class GtkAppHandle final : public platform::AppHandle {
 public:
  void emit(std::string_view name, const json& payload) override {
    post_event_to_page(name, payload.dump(-1, ' ', false, json::error_handler_t::replace));
  }
  void emit_ordered(std::string_view name, const nlohmann::ordered_json& payload) override {
    post_event_to_page(
        name, payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  }
  std::expected<std::filesystem::path, std::string> data_dir() const override {
    return util::app_data_dir();
  }
  void notify(const std::string& title, const std::string& body) override {
    MainThread::post([title, body] { notify::notify_os(title, body); });
  }
};

class GtkShellPort final : public bridge::ShellPort {
 public:
  std::expected<void, std::string> window_show() override { return window::show(); }
  std::expected<void, std::string> window_unminimize() override { return window::unminimize(); }
  std::expected<void, std::string> window_set_focus() override { return window::set_focus(); }
  std::expected<void, std::string> window_set_size(int width, int height) override {
    return window::set_size(width, height);
  }
  std::expected<void, std::string> window_destroy() override { return window::destroy(); }
  std::expected<bool, std::string> window_is_focused() override { return window::is_focused(); }
  std::expected<bool, std::string> window_is_visible() override { return window::is_visible(); }
  void exit_process(int code) override { request_exit(code); }
  void restart_process() override {
    g.restart = true;
    request_exit(0);
  }
  std::expected<void, std::string> open_url(const std::string& url) override {
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
      std::string msg = err ? err->message : "cannot open URL";
      g_clear_error(&err);
      return std::unexpected(msg);
    }
    return {};
  }
  void notify(const std::string& title, const std::string& body) override {
    notify::notify_os(title, body);
  }
  void set_tracking_indicator(bool active) override { tray::set_tracking_indicator(active); }
  std::expected<json, std::string> updater_check() override { return updater::check(); }
  std::expected<void, std::string> updater_download_and_install() override {
    return updater::download_and_install();
  }
  std::expected<bool, std::string> start_at_login() override { return autostart::query(); }
  std::expected<void, std::string> set_start_at_login(bool enabled) override {
    return autostart::apply(enabled, updater::restart_target());
  }
  json page_restored() override { return page_rest::restored(); }
  void page_ready() override { page_rest::ready(); }
};

// A close of the main window during a capture is held back once while the page asks the user.
bool close_rule(const std::function<std::optional<bool>()>& is_visible) {
  if (!g.core) return false;
  return bridge::hold_back_close(*app_handle(), *g.core, is_visible);
}

// While the window is out of sight the page may rest; the core stands in for it meanwhile.
void follow_page_rest(WebKitWebView* view) {
  page_rest::follow(
      view, page_rest::Hooks{
                .heartbeat = [] { g.pool->submit([] { g.core->heartbeat(); }); },
                .capture_session = []() -> std::optional<std::string> {
                  auto running = g.core->capture().running();
                  if (!running) return std::nullopt;
                  return running->session_id;
                },
                .notify = [](const std::string& title,
                             const std::string& body) { notify::notify_os(title, body); },
                .deliver = [](const std::string& name,
                              const std::string& payload) { deliver_event_now(name, payload); },
                .release_memory = [] { heap::release_idle_pages(); },
            });
  page_rest::window_seen(page_events::seen());
}

// The setup hook: engines first, then the tray. No capture starts here.
bool setup(GtkApplication*) {
  g.core->start();
  if (auto t = tray::setup_tray(); !t) {
    std::fprintf(stderr, "Failed to setup app: %s\n", t.error().c_str());
    return false;
  }
  return true;
}

void on_activate(GtkApplication* app, gpointer) {
  if (main_window()) {
    // A second launch hands over here: bring the window back.
    bring_back_main_window();
    return;
  }
  if (g.port) return;  // the window was closed; nothing to bring back
  g.core = Core::with_linux_parts(app_handle());
  g.pool = std::make_unique<WorkerPool>(2);
  g.port = std::make_unique<GtkShellPort>();
  g.dispatcher = std::make_unique<bridge::Dispatcher>(
      *g.port, *g.core, app_handle(),
      [](std::function<void()> job) { g.pool->submit(std::move(job)); });
  create_main_window(app, window_icon(), close_rule);
  WebKitWebView* view = create_web_view(*g.ctx, *g.dispatcher, g.automation);
  webview::keep_window_active(main_window(), view);
  attach_main_view(view);
  follow_page_rest(view);
  g.screen_lock = std::make_unique<platform::linux_impl::GioScreenLock>();
  g.screen_lock->watch(page_events::screen_locked);
  load_app_page(view);
  show_main_window(g.start_hidden);
  if (!setup(app)) {
    g.exit_code = 1;
    g_application_quit(G_APPLICATION(app));
  }
}

void on_shutdown(GApplication*, gpointer) {
  g.screen_lock.reset();
  if (g.core) bridge::on_exit_requested(*g.core);
  tray::teardown_tray();
}

}  // namespace

platform::AppHandlePtr app_handle() {
  static auto handle = std::make_shared<GtkAppHandle>();
  return handle;
}

void request_exit(int code) {
  g.exit_code = code;
  if (g.gapp) g_application_quit(G_APPLICATION(g.gapp));
}

int run(int argc, char** argv) {
  const cli::CommandLine cl = cli::parse(argc, argv);
  if (cl.exit_status) return cli::answer(cl);
  heap::limit_growth();
  heap::pace_engine_scavenger();
  g.automation = cl.automation;
  g.start_hidden = cl.hidden;
  g.args = cli::restart_arguments(argc, argv);
  g.exe = updater::restart_target();

  g.ctx = build_packaged_context();
  int gtk_argc = 1;
  char** gtk_argv = argv;
  if (!webview::start_toolkit(&gtk_argc, &gtk_argv)) {
    std::fputs("Kelvory failed to start: cannot open display\n", stderr);
    // A start that did not happen is a failure to whoever started it (a login session, a script).
    return 1;
  }
  set_window_icon(load_window_icon(*g.ctx));
  if (window_icon()) gtk_window_set_default_icon(window_icon());

  g.gapp = gtk_application_new(config::kIdentifier, G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(g.gapp, "activate", G_CALLBACK(on_activate), nullptr);
  g_signal_connect(g.gapp, "shutdown", G_CALLBACK(on_shutdown), nullptr);
  // A logout or a terminal's Ctrl+C goes through the normal exit, so a running capture seals
  // its last block instead of losing it.
  for (int sig : {SIGTERM, SIGINT, SIGHUP})
    g_unix_signal_add(
        sig,
        [](gpointer) -> gboolean {
          request_exit(0);
          return G_SOURCE_REMOVE;
        },
        nullptr);
  GError* err = nullptr;
  if (!g_application_register(G_APPLICATION(g.gapp), nullptr, &err)) {
    std::fprintf(stderr, "Kelvory failed to start: %s\n", err ? err->message : "unknown error");
    g_clear_error(&err);
    return 1;
  }
  char* run_argv[] = {argv[0], nullptr};
  const int status = g_application_run(G_APPLICATION(g.gapp), 1, run_argv);
  const int code = status != 0 ? status : g.exit_code;
  if (g.restart && !g.exe.empty()) {
    std::vector<char*> av;
    for (auto& a : g.args) av.push_back(a.data());
    av.push_back(nullptr);
    // The new program asks for the same single-instance name at once; give it up here rather
    // than leave it to the bus noticing that this connection closed at exec, or the new program
    // could find it still taken and hand itself over to this ending one.
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(g.gapp))) {
      GVariant* r = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "ReleaseName", g_variant_new("(s)", config::kIdentifier), nullptr, G_DBUS_CALL_FLAGS_NONE,
          2000, nullptr, nullptr);
      if (r) g_variant_unref(r);
    }
    ::execv(g.exe.c_str(), av.data());
    util::log_line("app", std::string("restart failed: ") + std::strerror(errno));
  }
  return code;
}

}  // namespace kelv::app
