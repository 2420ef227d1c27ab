// Where the main window's view may go: its own page only, about:blank only for the automation
// driver, and web links the user follows out to the browser; nothing else, however it is asked.
#include "app/navigation.h"

#include <gtest/gtest.h>

#include <string_view>

#include "app/page_address.h"

namespace kelv {
namespace {

using app::decide_navigation;
using app::NavigationDecision;
using app::NavigationKind;
using app::NavigationRequest;

constexpr auto kIn = NavigationKind::in_view;
constexpr auto kNew = NavigationKind::new_window;
constexpr auto kLoad = NavigationDecision::load;
constexpr auto kBrowser = NavigationDecision::open_in_browser;
constexpr auto kRefuse = NavigationDecision::refuse;

TEST(Navigation, DecisionForEveryKindOfAddress) {
  const struct {
    std::string_view address;
    NavigationKind kind;
    bool automation, gesture;
    NavigationDecision expected;
  } cases[] = {
      // The application's own page, with or without a path, a query or a fragment.
      {"kelv://localhost/index.html", kIn, false, false, kLoad},
      {"kelv://localhost/", kIn, false, false, kLoad},
      {"kelv://localhost", kIn, false, false, kLoad},
      {"kelv://localhost/index.html?x=1#timer", kIn, false, true, kLoad},
      {"kelv://localhost/index.html", kIn, true, false, kLoad},
      // Look-alikes of the origin stay out.
      {"kelv://localhost.evil/index.html", kIn, false, true, kRefuse},
      {"kelv://localhostx/", kIn, false, false, kRefuse},
      {"kelv://other/index.html", kIn, false, false, kRefuse},
      {"kelv:/localhost/index.html", kIn, false, false, kRefuse},
      {"KELV://localhost/index.html", kIn, false, false, kRefuse},
      {"", kIn, false, false, kRefuse},
      // The own page never opens as a second window.
      {"kelv://localhost/index.html", kNew, false, true, kRefuse},
      {"kelv://localhost", kNew, true, false, kRefuse},
      // about:blank is the automation driver's first load, and only that.
      {"about:blank", kIn, true, false, kLoad},
      {"about:blank", kIn, false, false, kRefuse},
      {"about:blank", kIn, false, true, kRefuse},
      {"about:blank", kNew, true, false, kRefuse},
      {"about:blank#x", kIn, true, false, kRefuse},
      // Web links the user follows leave for the browser, in the view or as a new window.
      {"https://example.com/help", kIn, false, true, kBrowser},
      {"http://example.com/", kIn, false, true, kBrowser},
      {"https://example.com/", kNew, false, true, kBrowser},
      {"https://example.com/", kIn, true, true, kBrowser},
      // A script going there on its own opens nothing.
      {"https://example.com/help", kIn, false, false, kRefuse},
      {"https://example.com/", kNew, false, false, kRefuse},
      {"http://127.0.0.1:3099/", kIn, true, false, kRefuse},
      // Other schemes go nowhere, even on a click.
      {"file:///etc/passwd", kIn, false, true, kRefuse},
      {"javascript:alert(1)", kIn, false, true, kRefuse},
      {"data:text/html,<b>x</b>", kIn, false, true, kRefuse},
      {"mailto:someone@example.com", kIn, false, true, kRefuse},
      {"ftp://example.com/", kIn, false, true, kRefuse},
      {"httpx://example.com/", kIn, false, true, kRefuse},
  };
  for (const auto& c : cases) {
    const NavigationRequest r{.address = c.address,
                              .kind = c.kind,
                              .automation = c.automation,
                              .user_gesture = c.gesture};
    EXPECT_EQ(decide_navigation(r), c.expected)
        << c.address << (c.kind == kNew ? " (new window)" : "")
        << (c.automation ? " automation" : "") << (c.gesture ? " gesture" : "");
  }
}

TEST(Navigation, PageAddressIsOnTheAppPage) {
  // The address the window loads must pass its own policy, or the window would stay empty.
  EXPECT_TRUE(app::on_app_page(app::kPageUrl));
  EXPECT_EQ(decide_navigation({.address = app::kPageUrl}), kLoad);
  EXPECT_FALSE(app::on_app_page(app::kOrigin));
}

}  // namespace
}  // namespace kelv
