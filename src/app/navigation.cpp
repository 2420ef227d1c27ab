#include "app/navigation.h"

#include "app/page_address.h"

namespace kelv::app {

NavigationDecision decide_navigation(const NavigationRequest& r) {
  const bool own = on_app_page(r.address) || r.address == kOrigin;
  if (r.kind == NavigationKind::in_view) {
    if (own) return NavigationDecision::load;
    if (r.automation && r.address == "about:blank") return NavigationDecision::load;
  }
  // Only a link the user chose may start the browser: a script of the page must not be able to
  // open windows on its own.
  const bool web = r.address.starts_with("http://") || r.address.starts_with("https://");
  if (web && r.user_gesture) return NavigationDecision::open_in_browser;
  return NavigationDecision::refuse;
}

}  // namespace kelv::app
