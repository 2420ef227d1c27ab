#include "app/bridge_transport.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "app/bridge/bridge_key.h"
#include "app/bridge/names.h"
#include "app/event_call.h"
#include "app/main_thread.h"
#include "app/page_address.h"
#include "app/window.h"

namespace kelv::app {
namespace {

using nlohmann::json;

struct Handler {
  const PackagedContext* ctx;
  bridge::Dispatcher* dispatcher;
  const MainWindow* window;
};

// The view's address says which page is loaded; the key, checked next, says the message came
// from the script injected into its main frame.
bool from_app_page(const MainWindow& window) {
  WebKitWebView* view = window.view();
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  return uri && on_app_page(uri);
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
                           WebKitScriptMessageReply* reply, gpointer data) {
  const auto& h = *static_cast<const Handler*>(data);
  // Only the application's own page may call into the core.
  if (!from_app_page(*h.window)) {
    webkit_script_message_reply_return_error_message(reply, "Command refused: unknown origin");
    return TRUE;
  }
  char* text = jsc_value_to_json(value, 0);
  auto invocation =
      bridge::read_invocation(json::parse(text ? text : "", nullptr, false), h.ctx->bridge_key);
  g_free(text);
  if (!invocation) {
    webkit_script_message_reply_return_error_message(reply, invocation.error().c_str());
    return TRUE;
  }
  webkit_script_message_reply_ref(reply);
  JSCContext* jctx = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  // Asynchronous commands answer from a worker; WebKit is only touched on the main thread.
  auto respond = [reply, jctx](bridge::Reply r) {
    if (g_main_context_is_owner(g_main_context_default())) {
      finish_reply(reply, jctx, r);
    } else {
      MainThread::post([reply, jctx, r = std::move(r)] { finish_reply(reply, jctx, r); });
    }
  };
  h.dispatcher->dispatch(invocation->cmd, invocation->args, respond);
  return TRUE;
}

}  // namespace

void install_bridge(WebKitUserContentManager* ucm, const PackagedContext& ctx,
                    bridge::Dispatcher& dispatcher, const MainWindow& window) {
  WebKitUserScript* script =
      webkit_user_script_new(ctx.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "kelv", nullptr);
  // The handler's data lives as long as the content manager's signal connection.
  g_signal_connect_data(
      ucm, "script-message-with-reply-received::kelv", G_CALLBACK(on_script_message),
      new Handler{&ctx, &dispatcher, &window},
      [](gpointer data, GClosure*) { delete static_cast<Handler*>(data); }, GConnectFlags{});
}

void deliver_event_now(const MainWindow& window, const std::string& name,
                       const std::string& payload_json) {
  WebKitWebView* view = window.view();
  if (!view || !bridge::valid_event_name(name)) return;
  // The payload is data: it reaches the page as the argument of a function whose text never
  // changes (event_call.h says why that text must not change).
  const EventCall call = event_call(name, payload_json);
  // The core serialises every payload with invalid text replaced; a string argument must be valid.
  if (!g_utf8_validate(call.argument.data(), static_cast<gssize>(call.argument.size()), nullptr))
    return;
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, std::string(kEventCallArgument).c_str(), "s", call.argument.c_str());
  webkit_web_view_call_async_javascript_function(
      view, call.body.data(), static_cast<gssize>(call.body.size()), g_variant_dict_end(&args),
      nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace kelv::app
