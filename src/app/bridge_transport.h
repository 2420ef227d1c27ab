// The bridge transport between the page and the command dispatcher.
//   Page → core: the script injected at document start into the main frame holds this run's key;
//   the "kelv" script message handler lets a message through only when the view shows the
//   application's page and the message carries that key, hands the invocation to the dispatcher
//   and answers the page's promise on the main thread with a JSON value or an error text.
//   Core → page: an event reaches `window.__kelv.emit(name, payload)` through one unchanging
//   function called with the event as its argument (event_call.h), its payload serialised as JSON
//   data, never spliced in as script.
// Main thread only.
#pragma once
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "app/bridge/dispatcher.h"
#include "app/packaged_context.h"
#include "app/window.h"

namespace kelv::app {

// Adds the injected script and the message handler to `ucm` for the page of `window`. `ctx`,
// `dispatcher` and `window` must outlive the content manager.
void install_bridge(WebKitUserContentManager* ucm, const PackagedContext& ctx,
                    bridge::Dispatcher& dispatcher, const MainWindow& window);

// Hands event `name` with a JSON payload text to the page of `window` now, if it has one. A name
// outside the bridge's list is dropped.
void deliver_event_now(const MainWindow& window, const std::string& name,
                       const std::string& payload_json);

}  // namespace kelv::app
