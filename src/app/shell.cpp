#include "app/shell.h"

#include <glib-unix.h>
#include <pthread.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <csignal>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/assets.h"
#include "app/autostart.h"
#include "app/bridge/bridge_key.h"
#include "app/bridge/dispatcher.h"
#include "app/bridge/lifecycle.h"
#include "app/bridge/names.h"
#include "app/bridge_script.h"
#include "app/cli.h"
#include "app/core/core.h"
#include "app/heap.h"
#include "app/main_thread.h"
#include "app/notify.h"
#include "app/page_events.h"
#include "app/tray.h"
#include "app/updater.h"
#include "app/webview_settings.h"
#include "app/worker_pool.h"
#include "kelv/config.h"
#include "util/atomic_file.h"
#include "util/data_dir.h"
#include "util/log.h"

namespace kelv::app {
namespace {

using nlohmann::json;
constexpr const char* kScheme = "kelv";
constexpr const char* kOrigin = "kelv://localhost";
constexpr const char* kPageUrl = "kelv://localhost/index.html";
constexpr int kWidth = 420, kHeight = 640, kMinWidth = 340, kMinHeight = 520;

// The packaged context: everything start-up needs, built once from the compiled-in tables.
struct PackagedContext {
  std::unordered_map<std::string_view, const EmbeddedAsset*> assets;
  std::string csp;
  // This run's bridge key, and the injected script that alone carries it.
  bridge::BridgeKey bridge_key = bridge::BridgeKey::generate();
  std::string bridge_script = app::bridge_script(bridge_key.text());
};

// Main-thread state of the shell.
struct Shell {
  GtkApplication* gapp = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* web_context = nullptr;
  GdkPixbuf* icon = nullptr;
  bool automation = false;
  bool start_hidden = false;
  std::unique_ptr<PackagedContext> ctx;
  // The engines; made before, and destroyed after, the pool whose jobs use them.
  std::unique_ptr<Core> core;
  std::unique_ptr<WorkerPool> pool;
  std::unique_ptr<bridge::ShellPort> port;
  std::unique_ptr<bridge::Dispatcher> dispatcher;
  int exit_code = 0;
  bool restart = false;
  std::filesystem::path exe;
  std::vector<std::string> args;
};
Shell g;

class GtkAppHandle final : public platform::AppHandle {
 public:
  void emit(std::string_view name, const json& payload) override {
    post_event(name, payload.dump(-1, ' ', false, json::error_handler_t::replace));
  }
  void emit_ordered(std::string_view name, const nlohmann::ordered_json& payload) override {
    post_event(name,
               payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  }
  std::expected<std::filesystem::path, std::string> data_dir() const override {
    return util::app_data_dir();
  }

 private:
  static void post_event(std::string_view name, const std::string& payload_text) {
    if (!bridge::valid_event_name(name) || !page_events::wanted(name)) return;
    // The payload is data: it is serialised as JSON, never spliced in as script text.
    std::string script = "window.__kelv&&window.__kelv.emit(" + json(std::string(name)).dump() +
                         "," + payload_text + ");";
    MainThread::post([script = std::move(script)] {
      if (g.view)
        webkit_web_view_evaluate_javascript(g.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
    });
  }
};

std::expected<void, std::string> need_window() {
  if (!g.window) return std::unexpected(std::string("window not found"));
  return {};
}

class GtkShellPort final : public bridge::ShellPort {
 public:
  std::expected<void, std::string> window_show() override {
    auto w = need_window();
    if (w) gtk_widget_show(GTK_WIDGET(g.window));
    return w;
  }
  std::expected<void, std::string> window_unminimize() override {
    auto w = need_window();
    if (w) gtk_window_deiconify(g.window);
    return w;
  }
  std::expected<void, std::string> window_set_focus() override {
    auto w = need_window();
    if (w) gtk_window_present(g.window);
    return w;
  }
  std::expected<void, std::string> window_set_size(int width, int height) override {
    auto w = need_window();
    if (w) gtk_window_resize(g.window, width, height);
    return w;
  }
  std::expected<void, std::string> window_destroy() override {
    auto w = need_window();
    if (w) gtk_widget_destroy(GTK_WIDGET(g.window));
    return w;
  }
  std::expected<bool, std::string> window_is_focused() override {
    if (auto w = need_window(); !w) return std::unexpected(w.error());
    return gtk_window_is_active(g.window) != FALSE;
  }
  std::expected<bool, std::string> window_is_visible() override {
    if (auto w = need_window(); !w) return std::unexpected(w.error());
    return gtk_widget_get_visible(GTK_WIDGET(g.window)) != FALSE;
  }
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
};

// ---- Packaged context --------------------------------------------------------------------------

std::unique_ptr<PackagedContext> build_context() {
  auto ctx = std::make_unique<PackagedContext>();
  for (const auto& a : embedded_assets()) ctx->assets.emplace(a.path, &a);
  if (!ctx->assets.contains("/index.html")) throw std::runtime_error("the page has no index.html");
  const std::string hashes[] = {csp_hash(ctx->bridge_script)};
  ctx->csp = content_security_policy(hashes);
  return ctx;
}

// Builds the context on a thread with an 8 MiB stack, as deep template instantiations of the
// generated tables may need, and waits for it.
std::unique_ptr<PackagedContext> build_context_on_big_stack() {
  struct Job {
    std::unique_ptr<PackagedContext> ctx;
    std::string error;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8388608);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        try {
          j->ctx = build_context();
        } catch (const std::exception& e) {
          j->error = e.what();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::exit(101);
  }
  pthread_join(thread, nullptr);
  if (!job.ctx) {
    util::log_line("app", "building the generated context failed: " + job.error);
    std::exit(101);
  }
  return std::move(job.ctx);
}

// ---- Asset scheme ------------------------------------------------------------------------------

void finish_not_found(WebKitURISchemeRequest* req) {
  GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(req, err);
  g_error_free(err);
}

void on_scheme_request(WebKitURISchemeRequest* req, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(req);
  if (!uri || !g_str_has_prefix(uri, kOrigin) ||
      (uri[std::strlen(kOrigin)] != '/' && uri[std::strlen(kOrigin)] != '\0'))
    return finish_not_found(req);
  const char* raw_path = webkit_uri_scheme_request_get_path(req);
  std::string path = raw_path && *raw_path ? raw_path : "/";
  if (path == "/") path = "/index.html";
  auto it = g.ctx->assets.find(path);
  if (it == g.ctx->assets.end()) return finish_not_found(req);
  auto body = decompress(*it->second);
  if (!body) return finish_not_found(req);
  const auto size = body->size();
  auto* owned = new std::string(std::move(*body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  const std::string mime(mime_for_path(path));
  webkit_uri_scheme_response_set_content_type(resp, mime.c_str());
  webkit_uri_scheme_response_set_status(resp, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  if (mime == "text/html")
    soup_message_headers_append(headers, "Content-Security-Policy", g.ctx->csp.c_str());
  webkit_uri_scheme_response_set_http_headers(resp, headers);
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(stream);
}

// ---- Bridge transport --------------------------------------------------------------------------

bool from_app_page() {
  const char* uri = g.view ? webkit_web_view_get_uri(g.view) : nullptr;
  if (!uri) return false;
  const std::string u(uri);
  return u.rfind(std::string(kOrigin) + "/", 0) == 0;
}

void finish_reply(WebKitScriptMessageReply* reply, JSCContext* jctx, const bridge::Reply& r) {
  if (r) {
    const std::string text = r->dump(-1, ' ', false, json::error_handler_t::replace);
    JSCValue* v = jsc_value_new_from_json(jctx, text.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
  } else {
    webkit_script_message_reply_return_error_message(reply, r.error().c_str());
  }
  webkit_script_message_reply_unref(reply);
  g_object_unref(jctx);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer) {
  // Only the application's own page may call into the core.
  if (!from_app_page()) {
    webkit_script_message_reply_return_error_message(reply, "Command refused: unknown origin");
    return TRUE;
  }
  char* text = jsc_value_to_json(value, 0);
  auto invocation =
      bridge::read_invocation(json::parse(text ? text : "", nullptr, false), g.ctx->bridge_key);
  g_free(text);
  if (!invocation) {
    webkit_script_message_reply_return_error_message(reply, invocation.error().c_str());
    return TRUE;
  }
  webkit_script_message_reply_ref(reply);
  JSCContext* jctx = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  auto respond = [reply, jctx](bridge::Reply r) {
    if (g_main_context_is_owner(g_main_context_default())) {
      finish_reply(reply, jctx, r);
    } else {
      MainThread::post([reply, jctx, r = std::move(r)] { finish_reply(reply, jctx, r); });
    }
  };
  g.dispatcher->dispatch(invocation->cmd, invocation->args, respond);
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw ? raw : "";
  const bool own = uri.rfind(std::string(kOrigin) + "/", 0) == 0 || uri == kOrigin;
  if (own && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (g.automation && uri == "about:blank" &&
      type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Web links leave the application for the default browser; everything else goes nowhere.
  if ((uri.rfind("http://", 0) == 0 || uri.rfind("https://", 0) == 0) &&
      webkit_navigation_action_is_user_gesture(action)) {
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
      util::log_line("app", std::string("could not open link: ") + (err ? err->message : "?"));
      g_clear_error(&err);
    }
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// ---- Window ------------------------------------------------------------------------------------

GdkPixbuf* load_icon() {
  for (const char* path : {"/brand/icon-512.png", "/brand/icon-color.svg"}) {
    auto it = g.ctx->assets.find(path);
    if (it == g.ctx->assets.end()) continue;
    auto bytes = decompress(*it->second);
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

gboolean on_delete_event(GtkWidget* widget, GdkEvent*, gpointer) {
  if (!g.core) return FALSE;
  const bool hold = bridge::hold_back_close(
      *app_handle(), *g.core,
      [widget]() -> std::optional<bool> { return gtk_widget_get_visible(widget) != FALSE; });
  return hold ? TRUE : FALSE;
}

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer) {
  return g.view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, config::kProductName);
  webkit_application_info_set_version(info, config::kVersionMajor, config::kVersionMinor,
                                      config::kVersionPatch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), nullptr);
}

WebKitWebContext* make_web_context() {
  std::string base, cache;
  if (auto dir = util::app_data_dir()) {
    util::create_private_dirs(*dir / "webview");
    base = (*dir / "webview").string();
    cache = (*dir / "webview-cache").string();
  }
  WebKitWebsiteDataManager* dm = webkit_website_data_manager_new(
      "base-data-directory", base.empty() ? nullptr : base.c_str(), "base-cache-directory",
      cache.empty() ? nullptr : cache.c_str(), nullptr);
  WebKitWebContext* wc = webview::new_web_context(dm);
  g_object_unref(dm);
  webkit_web_context_register_uri_scheme(wc, kScheme, on_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(wc);
  webkit_security_manager_register_uri_scheme_as_secure(sm, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, kScheme);
  if (g.automation) {
    webkit_web_context_set_automation_allowed(wc, TRUE);
    g_signal_connect(wc, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  return wc;
}

void create_main_window(GtkApplication* app) {
  GtkWidget* win = gtk_application_window_new(app);
  g.window = GTK_WINDOW(win);
  gtk_window_set_title(g.window, config::kProductName);
  gtk_window_set_default_size(g.window, kWidth, kHeight);
  GdkGeometry geo{};
  geo.min_width = kMinWidth;
  geo.min_height = kMinHeight;
  gtk_window_set_geometry_hints(g.window, nullptr, &geo, GDK_HINT_MIN_SIZE);
  if (g.icon) gtk_window_set_icon(g.window, g.icon);
  page_events::follow_window(g.window);
  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete_event), nullptr);
  g_signal_connect(win, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     g.window = nullptr;
                     g.view = nullptr;
                   }),
                   nullptr);

  g.web_context = make_web_context();
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(g.ctx->bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "kelv", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::kelv", G_CALLBACK(on_script_message),
                   nullptr);
  g.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", g.web_context,
                                        "user-content-manager", ucm, "is-controlled-by-automation",
                                        g.automation ? TRUE : FALSE, nullptr));
  g_object_unref(ucm);
  webview::apply_view_settings(webkit_web_view_get_settings(g.view), g.automation);
  g_signal_connect(g.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  webview::trace_startup(g.view);
  webview::trim_after_load(g.view);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(g.view));
  webkit_web_view_load_uri(g.view, kPageUrl);
  // Started at login, the window waits hidden behind the tray icon; the page still loads.
  if (g.start_hidden)
    gtk_widget_show(GTK_WIDGET(g.view));
  else
    gtk_widget_show_all(win);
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
  if (g.window) {
    // A second launch hands over here: bring the window back.
    gtk_widget_show(GTK_WIDGET(g.window));
    gtk_window_deiconify(g.window);
    gtk_window_present(g.window);
    return;
  }
  if (g.view != nullptr || g.port) return;  // the window was closed; nothing to bring back
  g.core = Core::with_linux_parts(app_handle());
  g.pool = std::make_unique<WorkerPool>(2);
  g.port = std::make_unique<GtkShellPort>();
  g.dispatcher = std::make_unique<bridge::Dispatcher>(
      *g.port, *g.core, app_handle(),
      [](std::function<void()> job) { g.pool->submit(std::move(job)); });
  create_main_window(app);
  if (!setup(app)) {
    g.exit_code = 1;
    g_application_quit(G_APPLICATION(app));
  }
}

void on_shutdown(GApplication*, gpointer) {
  if (g.core) bridge::on_exit_requested(*g.core);
}

}  // namespace

GtkWindow* main_window() {
  return g.window;
}
GdkPixbuf* window_icon() {
  return g.icon;
}

platform::AppHandlePtr app_handle() {
  static auto handle = std::make_shared<GtkAppHandle>();
  return handle;
}

void request_exit(int code) {
  g.exit_code = code;
  if (g.gapp) g_application_quit(G_APPLICATION(g.gapp));
}

void request_main_window_close() {
  if (g.window) gtk_window_close(g.window);
}

int run(int argc, char** argv) {
  const cli::CommandLine cl = cli::parse(argc, argv);
  if (cl.exit_status) return cli::answer(cl);
  heap::limit_growth();
  g.automation = cl.automation;
  g.start_hidden = cl.hidden;
  g.args = cli::restart_arguments(argc, argv);
  g.exe = updater::restart_target();

  g.ctx = build_context_on_big_stack();
  int gtk_argc = 1;
  char** gtk_argv = argv;
  if (!webview::start_toolkit(&gtk_argc, &gtk_argv)) {
    std::fputs("Kelvory failed to start: cannot open display\n", stderr);
    return 0;
  }
  g.icon = load_icon();
  if (g.icon) gtk_window_set_default_icon(g.icon);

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
    return 0;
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
