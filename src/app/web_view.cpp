#include "app/web_view.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "app/asset_scheme.h"
#include "app/bridge_transport.h"
#include "app/navigation.h"
#include "app/page_address.h"
#include "app/webview_settings.h"
#include "app/window.h"
#include "kelv/config.h"
#include "util/atomic_file.h"
#include "util/data_dir.h"
#include "util/log.h"

namespace kelv::app {
namespace {

// Applies the navigation policy to what WebKit asks. Responses keep WebKit's own handling.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw ? raw : "";
  const NavigationRequest request{
      .address = uri,
      .kind = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION ? NavigationKind::in_view
                                                                    : NavigationKind::new_window,
      .automation = GPOINTER_TO_INT(data) != 0,
      .user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE,
  };
  switch (decide_navigation(request)) {
    case NavigationDecision::load:
      webkit_policy_decision_use(decision);
      return TRUE;
    case NavigationDecision::open_in_browser: {
      GError* err = nullptr;
      if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
        util::log_line("app", std::string("could not open link: ") + (err ? err->message : "?"));
        g_clear_error(&err);
      }
      break;
    }
    case NavigationDecision::refuse:
      break;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer window) {
  return static_cast<const MainWindow*>(window)->view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer window) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, config::kProductName);
  webkit_application_info_set_version(info, config::kVersionMajor, config::kVersionMinor,
                                      config::kVersionPatch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), window);
}

// The context lives as long as the process: its reference is never given back.
WebKitWebContext* make_web_context(const PackagedContext& ctx, const MainWindow& window,
                                   bool automation) {
  std::string base, cache;
  // Without its own directories the engine keeps the page's storage in its default place; the
  // page still runs, so this is said, not fatal.
  if (auto dir = util::app_data_dir()) {
    if (auto made = util::create_private_dirs(*dir / "webview"); !made)
      util::log_line("app", "the page's storage directory cannot be made: " + made.error());
    base = (*dir / "webview").string();
    // Earlier versions kept the engine's caches here, among the member's data; they are only
    // caches, made again under the cache directory.
    std::error_code ec;
    std::filesystem::remove_all(*dir / "webview-cache", ec);
  } else {
    util::log_line("app", "no data directory for the page's storage: " + dir.error());
  }
  if (auto dir = util::app_cache_dir())
    cache = dir->string();
  else
    util::log_line("app", "no cache directory for the web engine: " + dir.error());
  WebKitWebsiteDataManager* dm = webkit_website_data_manager_new(
      "base-data-directory", base.empty() ? nullptr : base.c_str(), "base-cache-directory",
      cache.empty() ? nullptr : cache.c_str(), nullptr);
  WebKitWebContext* wc = webview::new_web_context(dm);
  g_object_unref(dm);
  register_asset_scheme(wc, ctx);
  if (automation) {
    webkit_web_context_set_automation_allowed(wc, TRUE);
    g_signal_connect(wc, "automation-started", G_CALLBACK(on_automation_started),
                     const_cast<MainWindow*>(&window));
  }
  return wc;
}

}  // namespace

WebKitWebView* create_web_view(const PackagedContext& ctx, bridge::Dispatcher& dispatcher,
                               const MainWindow& window, bool automation) {
  WebKitWebContext* web_context = make_web_context(ctx, window, automation);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  install_bridge(ucm, ctx, dispatcher, window);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", ucm,
                   "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  g_object_unref(ucm);
  webview::apply_view_settings(webkit_web_view_get_settings(view), automation);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy),
                   GINT_TO_POINTER(automation ? 1 : 0));
  webview::trace_startup(view);
  webview::trim_after_load(view);
  webview::scale_text_only(view);
  return view;
}

void load_app_page(WebKitWebView* view) {
  const std::string url(kPageUrl);
  webkit_web_view_load_uri(view, url.c_str());
}

}  // namespace kelv::app
