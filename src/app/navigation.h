// Where the main window's web view may go. The view shows only the application's own page; a
// web link the user follows leaves for the default browser; everything else goes nowhere. The
// decision is a pure function so that every case can be checked without a web engine.
// Thread-safe.
#pragma once
#include <string_view>

namespace kelv::app {

// What started the navigation: a load in the view itself, or a request for a new window
// (a link with a target, window.open).
enum class NavigationKind { in_view, new_window };

struct NavigationRequest {
  std::string_view address;
  NavigationKind kind = NavigationKind::in_view;
  // Whether the application runs under automation (end-to-end tests drive it through
  // WebKitWebDriver, which first loads about:blank).
  bool automation = false;
  // Whether the navigation follows a click or key press of the user, not a script on its own.
  bool user_gesture = false;
};

enum class NavigationDecision {
  load,             // the view goes there
  open_in_browser,  // the view stays; the address opens in the user's default browser
  refuse,           // the view stays; nothing opens
};

NavigationDecision decide_navigation(const NavigationRequest& request);

}  // namespace kelv::app
