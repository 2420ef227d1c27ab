// The page's web view: its web context (data kept in the application's data directory, the asset
// scheme), the bridge, the drawing settings, the navigation policy and, when the application is
// driven for end-to-end tests, WebKit automation. Main thread only.
#pragma once
#include <webkit2/webkit2.h>

#include "app/bridge/dispatcher.h"
#include "app/packaged_context.h"
#include "app/window.h"

namespace kelv::app {

// Makes the view for `window`. `ctx`, `dispatcher` and `window` must outlive it. Under automation,
// WebKitWebDriver's session gets the window's view instead of a new one.
WebKitWebView* create_web_view(const PackagedContext& ctx, bridge::Dispatcher& dispatcher,
                               const MainWindow& window, bool automation);

// Starts loading the application's page into `view`.
void load_app_page(WebKitWebView* view);

}  // namespace kelv::app
