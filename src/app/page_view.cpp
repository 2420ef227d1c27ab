#include "app/page_view.h"

#include <memory>
#include <utility>

namespace kelv::app {

WebKitPageView::WebKitPageView(WebKitWebView* view, PageRest& rest) : view_(view), rest_(rest) {
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), this);
  g_signal_connect(view, "destroy", G_CALLBACK(on_destroy), this);
  rest_.follow(*this);
}

WebKitPageView::~WebKitPageView() {
  if (!view_) return;
  g_signal_handlers_disconnect_by_data(view_, this);
  rest_.view_gone();
}

void WebKitPageView::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                   gpointer self) {
  static_cast<WebKitPageView*>(self)->rest_.process_ended(
      reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API       ? PageEnd::asked
      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? PageEnd::over_memory_limit
                                                           : PageEnd::unexpected);
}

void WebKitPageView::on_destroy(GtkWidget*, gpointer self) {
  auto* me = static_cast<WebKitPageView*>(self);
  g_signal_handlers_disconnect_by_data(me->view_, me);
  me->view_ = nullptr;
  me->rest_.view_gone();
}

void WebKitPageView::end_process() {
  if (view_) webkit_web_view_terminate_web_process(view_);
}

void WebKitPageView::reload() {
  if (view_) webkit_web_view_reload(view_);
}

void WebKitPageView::evaluate(const std::string& script, std::function<void(std::string)> answer) {
  if (!view_) return;
  using Answer = std::function<void(std::string)>;
  webkit_web_view_evaluate_javascript(
      view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
        GError* err = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &err);
        std::string text;
        if (value && jsc_value_is_string(value)) {
          char* s = jsc_value_to_string(value);
          text = s ? s : "";
          g_free(s);
        }
        if (value) g_object_unref(value);
        // A page that cannot answer (it is loading, or its process ended) answers nothing: the
        // rest then waits for another time.
        g_clear_error(&err);
        (*answer)(std::move(text));
      },
      new Answer(std::move(answer)));
}

}  // namespace kelv::app
