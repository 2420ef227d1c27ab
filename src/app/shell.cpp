#include "app/shell.h"

#include <glib-unix.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/autostart.h"
#include "app/bridge/dispatcher.h"
#include "app/bridge/lifecycle.h"
#include "app/bridge/names.h"
#include "app/bridge_transport.h"
#include "app/cli.h"
#include "app/core/core.h"
#include "app/glib_main_loop.h"
#include "app/heap.h"
#include "app/notify.h"
#include "app/packaged_context.h"
#include "app/page_events.h"
#include "app/page_rest.h"
#include "app/page_view.h"
#include "app/tray.h"
#include "app/updater.h"
#include "app/web_view.h"
#include "app/webview_settings.h"
#include "app/window.h"
#include "app/worker_pool.h"
#include "kelv/config.h"
#include "platform/app_handle.h"
#include "platform/clock.h"
#include "platform/linux/gio_screen_lock.h"
#include "platform/screen_lock.h"
#include "util/data_dir.h"
#include "util/log.h"

namespace kelv::app {
namespace {

using nlohmann::json;

class Shell;

// What a run keeps from its start to its end, around the shell: the command line's choices, the
// packaged page, the exit status and whether to start again.
struct Run {
  GlibMainLoop loop;
  GtkApplication* gapp = nullptr;
  bool automation = false;
  bool start_hidden = false;
  std::unique_ptr<PackagedContext> ctx;
  // The application's default window icon, or null.
  GdkPixbuf* icon = nullptr;
  int exit_code = 0;
  bool restart = false;
  std::filesystem::path exe;
  std::vector<std::string> args;
  // Made at the first activation; a second launch only hands over to it.
  std::unique_ptr<Shell> shell;

  // Ends the application through its normal exit path (the exit hook runs).
  void exit(int code) {
    exit_code = code;
    if (gapp) g_application_quit(G_APPLICATION(gapp));
  }
};

// The handle through which the core emits events: they go to the shell's page, once there is a
// shell. Thread-safe.
class GtkAppHandle final : public platform::AppHandle,
                           public std::enable_shared_from_this<GtkAppHandle> {
 public:
  explicit GtkAppHandle(MainLoop& loop) : loop_(loop) {}
  // Set on the main thread before the core's threads start, cleared when the shell goes.
  void route_to(Shell* shell) { shell_.store(shell); }

  void emit(std::string_view name, const json& payload) override {
    to_page(name, payload.dump(-1, ' ', false, json::error_handler_t::replace));
  }
  void emit_ordered(std::string_view name, const nlohmann::ordered_json& payload) override {
    to_page(name, payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  }
  std::expected<std::filesystem::path, std::string> data_dir() const override {
    return util::app_data_dir();
  }
  void notify(const std::string& title, const std::string& body) override;

 private:
  void to_page(std::string_view name, std::string payload_json);

  MainLoop& loop_;
  std::atomic<Shell*> shell_{nullptr};
};

// The main thread's state of a running application: the engines, the commands, the window and
// its page, the tray, what is seen of the window, the page's rest and the close rules.
// Main thread only, except `wanted`.
class Shell {
 public:
  Shell(Run& run, std::unique_ptr<Core> core, std::shared_ptr<GtkAppHandle> handle,
        platform::Clock& clock);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Builds the window and its page, then starts the engines and the tray; false when the start
  // failed.
  [[nodiscard]] bool start(GtkApplication* app);
  // The exit hook.
  void shutdown();

  // Whether an event named `name` goes to the page now. Thread-safe.
  bool wanted(std::string_view name) const { return events_.wanted(name); }
  // An event for the page, on the main thread: delivered unless the page rests.
  void arrive(const std::string& name, const std::string& payload) {
    if (rest_.pass(name, payload)) deliver(name, payload);
  }

  // Shows a desktop notification.
  void notify(const std::string& title, const std::string& body) {
    notifier_.notify_os(title, body);
  }

  // Whether the main window is still there (it goes for the run once closed).
  bool has_window() const { return window_ && window_->window(); }
  // Brings the window back for a second launch.
  void bring_back() {
    if (window_) window_->bring_back();
  }

 private:
  class Port;
  class TrayPort;

  PageRestHooks rest_hooks();
  void deliver(const std::string& name, const std::string& payload) {
    if (window_) deliver_event_now(*window_, name, payload);
  }
  // The page's window operation `op`; "window not found" before the window was made.
  template <typename T>
  std::expected<T, std::string> on_window(std::expected<T, std::string> (MainWindow::*op)()) {
    if (!window_) return std::unexpected(std::string("window not found"));
    return (window_.get()->*op)();
  }

  Run& run_;
  std::shared_ptr<GtkAppHandle> handle_;
  notify::Notifier notifier_;
  // The engines; made before, and destroyed after, the pool whose jobs use them.
  std::unique_ptr<Core> core_;
  std::unique_ptr<WorkerPool> pool_;
  std::unique_ptr<bridge::ShellPort> port_;
  std::unique_ptr<bridge::Dispatcher> dispatcher_;
  bridge::CloseFlow close_;
  PageRest rest_;
  PageEvents events_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<WebKitPageView> page_view_;
  tray::Tray tray_;
  // Whether the screen is locked: nobody sees the window then.
  std::unique_ptr<platform::ScreenLock> screen_lock_;
};

void GtkAppHandle::notify(const std::string& title, const std::string& body) {
  loop_.post([self = shared_from_this(), title, body] {
    if (Shell* s = self->shell_.load()) s->notify(title, body);
  });
}

void GtkAppHandle::to_page(std::string_view name, std::string payload_json) {
  Shell* shell = shell_.load();
  if (!shell || !bridge::valid_event_name(name) || !shell->wanted(name)) return;
  loop_.post(
      [self = shared_from_this(), name = std::string(name), payload = std::move(payload_json)] {
        if (Shell* s = self->shell_.load()) s->arrive(name, payload);
      });
}

// What the commands ask of the shell.
class Shell::Port final : public bridge::ShellPort {
 public:
  explicit Port(Shell& shell) : shell_(shell) {}
  std::expected<void, std::string> window_show() override {
    return shell_.on_window(&MainWindow::show);
  }
  std::expected<void, std::string> window_unminimize() override {
    return shell_.on_window(&MainWindow::unminimize);
  }
  std::expected<void, std::string> window_set_focus() override {
    return shell_.on_window(&MainWindow::set_focus);
  }
  std::expected<void, std::string> window_set_size(int width, int height) override {
    if (!shell_.window_) return std::unexpected(std::string("window not found"));
    return shell_.window_->set_size(width, height);
  }
  std::expected<void, std::string> window_destroy() override {
    return shell_.on_window(&MainWindow::destroy);
  }
  std::expected<bool, std::string> window_is_focused() override {
    return shell_.on_window(&MainWindow::is_focused);
  }
  std::expected<bool, std::string> window_is_visible() override {
    return shell_.on_window(&MainWindow::is_visible);
  }
  void exit_process(int code) override { shell_.run_.exit(code); }
  void restart_process() override {
    shell_.run_.restart = true;
    shell_.run_.exit(0);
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
    shell_.notify(title, body);
  }
  void set_tracking_indicator(bool active) override { shell_.tray_.set_tracking_indicator(active); }
  std::expected<json, std::string> updater_check() override { return updater_.check(); }
  std::expected<void, std::string> updater_download_and_install() override {
    return updater_.download_and_install();
  }
  std::expected<bool, std::string> start_at_login() override { return autostart::query(); }
  std::expected<void, std::string> set_start_at_login(bool enabled) override {
    return autostart::apply(enabled, updater::restart_target());
  }
  json page_restored() override { return shell_.rest_.restored(); }
  void page_ready() override { shell_.rest_.ready(); }
  void cancel_close() override { shell_.close_.cancel(); }

 private:
  Shell& shell_;
  updater::Updater updater_;
};

// What the tray's menu asks of the shell.
class Shell::TrayPort final : public tray::TrayHost {
 public:
  explicit TrayPort(Shell& shell) : shell_(shell) {}
  bool has_main_window() override { return shell_.has_window(); }
  void close_main_window() override {
    if (shell_.window_) shell_.window_->request_close();
  }
  // The tray does as the page's window operations do; a window gone meanwhile is no error here.
  void show_main_window() override { (void)shell_.on_window(&MainWindow::show); }
  void focus_main_window() override { (void)shell_.on_window(&MainWindow::set_focus); }
  void unminimize_main_window() override { (void)shell_.on_window(&MainWindow::unminimize); }
  void exit_app(int code) override { shell_.run_.exit(code); }
  void emit(std::string_view event, const nlohmann::json& payload) override {
    shell_.handle_->emit(event, payload);
  }

 private:
  Shell& shell_;
};

Shell::Shell(Run& run, std::unique_ptr<Core> core, std::shared_ptr<GtkAppHandle> handle,
             platform::Clock& clock)
    : run_(run),
      handle_(std::move(handle)),
      core_(std::move(core)),
      pool_(std::make_unique<WorkerPool>(2)),
      port_(std::make_unique<Port>(*this)),
      dispatcher_(std::make_unique<bridge::Dispatcher>(
          *port_, *core_, handle_,
          [this](std::function<void()> job) { pool_->submit(std::move(job)); })),
      close_(*handle_, *core_),
      rest_(run.loop, clock, page_rest::rest_after_from(std::getenv("KELV_PAGE_REST_SECS")),
            rest_hooks()),
      events_([this](bool seen) { rest_.window_seen(seen); }) {
  handle_->route_to(this);
}

Shell::~Shell() {
  handle_->route_to(nullptr);
  // A job still running may be about to hand an event over: it ends before the parts it would
  // hand it to.
  pool_.reset();
}

// While the window is out of sight the page may rest; the core stands in for it meanwhile.
PageRestHooks Shell::rest_hooks() {
  return PageRestHooks{
      .heartbeat = [this] { pool_->submit([this] { core_->heartbeat(); }); },
      .capture_session = [this]() -> std::optional<std::string> {
        auto running = core_->capture().running();
        if (!running) return std::nullopt;
        return running->session_id;
      },
      .notify = [this](const std::string& title, const std::string& body) { notify(title, body); },
      .deliver = [this](const std::string& name,
                        const std::string& payload) { deliver(name, payload); },
      .release_memory = [] { heap::release_idle_pages(); },
  };
}

bool Shell::start(GtkApplication* app) {
  // A close of the main window during a capture is held back once while the page asks the user.
  window_ = std::make_unique<MainWindow>(
      app, run_.icon, [this](const auto& is_visible) { return close_.hold_back(is_visible); });
  events_.follow_window(window_->window());
  WebKitWebView* view = create_web_view(*run_.ctx, *dispatcher_, *window_, run_.automation);
  webview::keep_window_active(window_->window(), view);
  window_->attach_view(view);
  page_view_ = std::make_unique<WebKitPageView>(view, rest_);
  rest_.window_seen(events_.seen());
  screen_lock_ = std::make_unique<platform::linux_impl::GioScreenLock>();
  screen_lock_->watch([this](bool locked) { events_.screen_locked(locked); });
  load_app_page(view);
  window_->show_at_start(run_.start_hidden);
  // Engines first, then the tray. No capture starts here.
  core_->start();
  if (auto t = tray_.setup(std::make_shared<TrayPort>(*this), run_.icon); !t) {
    std::fprintf(stderr, "Failed to setup app: %s\n", t.error().c_str());
    return false;
  }
  return true;
}

void Shell::shutdown() {
  screen_lock_.reset();
  close_.exit();
  tray_.teardown();
}

void on_activate(GtkApplication* app, gpointer data) {
  Run& run = *static_cast<Run*>(data);
  if (run.shell && run.shell->has_window()) {
    // A second launch hands over here: bring the window back.
    run.shell->bring_back();
    return;
  }
  if (run.shell) return;  // the window was closed; nothing to bring back
  auto handle = std::make_shared<GtkAppHandle>(run.loop);
  auto core = Core::with_linux_parts(handle);
  run.shell = std::make_unique<Shell>(run, std::move(core), handle, platform::system_clock());
  if (!run.shell->start(app)) {
    run.exit_code = 1;
    g_application_quit(G_APPLICATION(app));
  }
}

void on_shutdown(GApplication*, gpointer data) {
  Run& run = *static_cast<Run*>(data);
  if (run.shell) run.shell->shutdown();
}

}  // namespace

int run(int argc, char** argv) {
  const cli::CommandLine cl = cli::parse(argc, argv);
  if (cl.exit_status) return cli::answer(cl);
  Run run;
  heap::limit_growth();
  heap::pace_engine_scavenger();
  run.automation = cl.automation;
  run.start_hidden = cl.hidden;
  run.args = cli::restart_arguments(argc, argv);
  run.exe = updater::restart_target();

  run.ctx = build_packaged_context();
  int gtk_argc = 1;
  char** gtk_argv = argv;
  if (!webview::start_toolkit(&gtk_argc, &gtk_argv)) {
    std::fputs("Kelvory failed to start: cannot open display\n", stderr);
    // A start that did not happen is a failure to whoever started it (a login session, a script).
    return 1;
  }
  run.icon = load_window_icon(*run.ctx);
  if (run.icon) gtk_window_set_default_icon(run.icon);

  run.gapp = gtk_application_new(config::kIdentifier, G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(run.gapp, "activate", G_CALLBACK(on_activate), &run);
  g_signal_connect(run.gapp, "shutdown", G_CALLBACK(on_shutdown), &run);
  // A logout or a terminal's Ctrl+C goes through the normal exit, so a running capture seals
  // its last block instead of losing it.
  for (int sig : {SIGTERM, SIGINT, SIGHUP})
    g_unix_signal_add(
        sig,
        [](gpointer data) -> gboolean {
          static_cast<Run*>(data)->exit(0);
          return G_SOURCE_REMOVE;
        },
        &run);
  GError* err = nullptr;
  if (!g_application_register(G_APPLICATION(run.gapp), nullptr, &err)) {
    std::fprintf(stderr, "Kelvory failed to start: %s\n", err ? err->message : "unknown error");
    g_clear_error(&err);
    return 1;
  }
  char* run_argv[] = {argv[0], nullptr};
  const int status = g_application_run(G_APPLICATION(run.gapp), 1, run_argv);
  const int code = status != 0 ? status : run.exit_code;
  if (run.restart && !run.exe.empty()) {
    std::vector<char*> av;
    for (auto& a : run.args) av.push_back(a.data());
    av.push_back(nullptr);
    // The new program asks for the same single-instance name at once; give it up here rather
    // than leave it to the bus noticing that this connection closed at exec, or the new program
    // could find it still taken and hand itself over to this ending one.
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(run.gapp))) {
      GVariant* r = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "ReleaseName", g_variant_new("(s)", config::kIdentifier), nullptr, G_DBUS_CALL_FLAGS_NONE,
          2000, nullptr, nullptr);
      if (r) g_variant_unref(r);
    }
    ::execv(run.exe.c_str(), av.data());
    util::log_line("app", std::string("restart failed: ") + std::strerror(errno));
  }
  return code;
}

}  // namespace kelv::app
