// The page's web view as the page's rest sees it (page_rest.h): ending its web process, loading
// the page again, asking the page, and telling the rest when the process ended or the view went.
// Main thread only.
#pragma once
#include <webkit2/webkit2.h>

#include "app/page_rest.h"

namespace kelv::app {

class WebKitPageView final : public PageView {
 public:
  // Follows `view` for `rest`, which must outlive this object.
  WebKitPageView(WebKitWebView* view, PageRest& rest);
  ~WebKitPageView() override;
  WebKitPageView(const WebKitPageView&) = delete;
  WebKitPageView& operator=(const WebKitPageView&) = delete;

  void end_process() override;
  void reload() override;
  void evaluate(const std::string& script, std::function<void(std::string)> answer) override;

 private:
  static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                            gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);

  WebKitWebView* view_;
  PageRest& rest_;
};

}  // namespace kelv::app
