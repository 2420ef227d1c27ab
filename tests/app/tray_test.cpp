// The tray: the menu handler's rules, and the real indicator on a private session bus, seen
// through a status-notifier watcher stand-in and the menu's com.canonical.dbusmenu interface.
#include "app/tray.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/recording_app.h"
#include "tray_bus.h"

namespace kelv {
namespace {

using app::tray::TrayHost;
using nlohmann::json;
using test::Child;
using test::probe;

// Records what the handler asks of the application, in order.
class RecordingHost final : public TrayHost {
 public:
  bool window = true;
  std::vector<std::string> calls;

  bool has_main_window() override { return window; }
  void close_main_window() override { calls.push_back("close"); }
  void show_main_window() override { calls.push_back("show"); }
  void focus_main_window() override { calls.push_back("focus"); }
  void unminimize_main_window() override { calls.push_back("unminimize"); }
  void exit_app(int code) override { calls.push_back("exit " + std::to_string(code)); }
  void emit(std::string_view event, const json& payload) override {
    calls.push_back("emit " + std::string(event) + " " + payload.dump());
  }
};

TEST(TrayMenuHandler, FollowsTheRulesForEveryEntry) {
  using V = std::vector<std::string>;
  const struct {
    const char* id;
    bool window;
    V expected;
  } cases[] = {
      {"start", true, {"emit tray:start null"}},  // never brings the window forward
      {"stop", true, {"emit tray:stop null"}},
      {"note", true, {"emit tray:note null"}},
      {"updates", true, {"emit tray:updates null"}},
      {"signout", true, {"emit tray:signout null"}},
      {"open", true, {"show", "focus", "unminimize", "emit tray:open null"}},
      {"dashboard", true, {"show", "focus", "unminimize", "emit tray:dashboard null"}},
      {"dashboard", false, {"emit tray:dashboard null"}},
      {"quit", true, {"close"}},  // the close button's rules; no event
      {"quit", false, {"exit 0"}},
      {"bad id", true, {}},  // not a valid event name: nothing is emitted
  };
  for (const auto& c : cases) {
    RecordingHost host;
    host.window = c.window;
    app::tray::handle_menu_item(c.id, host);
    EXPECT_EQ(host.calls, c.expected) << c.id << (c.window ? " with" : " without") << " window";
  }
}

// A 512 × 512 RGBA icon like the window's.
GdkPixbuf* make_icon() {
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 512, 512);
  gdk_pixbuf_fill(p, 0x1fb8a1ff);
  return p;
}

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::private_session_bus();
    // The tray writes its icon into the runtime directory; keep it inside the test's folder.
    static test::TempDir runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "the tray needs an X display (xvfb-run)";
  }
  void TearDown() override { tray_.teardown(); }

  // Starts the watcher stand-in and waits until it owns its name.
  std::unique_ptr<Child> start_watcher() {
    auto w = std::make_unique<Child>(
        std::vector<std::string>{test::standin_path(), "watcher", "--timeout", "120"});
    EXPECT_TRUE(w->wait_line("ready")) << "the watcher stand-in did not start";
    return w;
  }

  // The item that registered with the watcher: {service, path}.
  static std::pair<std::string, std::string> registered_item(Child& watcher) {
    auto line = watcher.wait_line(
        [](const std::string& l) { return l.find("\"registered\"") != std::string::npos; });
    if (!line) return {};
    const json j = json::parse(*line)["registered"];
    return {j["service"], j["path"]};
  }

  static json item_property(const std::pair<std::string, std::string>& item, const char* prop) {
    auto out = probe({"get", item.first, item.second, "org.kde.StatusNotifierItem", prop});
    return out ? json::parse(*out, nullptr, false) : json();
  }

  app::tray::Tray tray_;
};

TEST_F(TrayTest, RegistersWithTheWatcherAndExportsItsMenu) {
  auto watcher = start_watcher();
  auto host = std::make_shared<RecordingHost>();
  GdkPixbuf* icon = make_icon();
  ASSERT_TRUE(tray_.setup(host, icon));
  g_object_unref(icon);

  const auto item = registered_item(*watcher);
  ASSERT_FALSE(item.first.empty()) << "the indicator never registered with the watcher";
  EXPECT_EQ(item_property(item, "Id"), "kelv-tray");
  EXPECT_EQ(item_property(item, "Title"), "Kelvory \u2014 not tracking");
  EXPECT_EQ(item_property(item, "Status"), "Active");

  // The icon is the window icon, written where the item's icon theme path points.
  const json theme = item_property(item, "IconThemePath");
  const json name = item_property(item, "IconName");
  ASSERT_TRUE(theme.is_string() && name.is_string());
  const std::string icon_file = theme.get<std::string>() + "/" + name.get<std::string>() + ".png";
  GdkPixbuf* written = gdk_pixbuf_new_from_file(icon_file.c_str(), nullptr);
  ASSERT_NE(written, nullptr) << icon_file;
  EXPECT_EQ(gdk_pixbuf_get_width(written), 512);
  EXPECT_EQ(gdk_pixbuf_get_height(written), 512);
  g_object_unref(written);

  // The menu, read over com.canonical.dbusmenu: eleven entries in order, all enabled.
  const json menu_path = item_property(item, "Menu");
  ASSERT_TRUE(menu_path.is_string());
  auto layout_text = probe({"layout", item.first, menu_path});
  ASSERT_TRUE(layout_text);
  const json layout = json::parse(*layout_text);
  ASSERT_EQ(layout.size(), app::tray::kMenu.size()) << layout.dump();
  for (size_t i = 0; i < layout.size(); ++i) {
    const auto& want = app::tray::kMenu[i];
    const json& got = layout[i];
    if (want.id == "separator") {
      EXPECT_EQ(got["type"], "separator") << i;
    } else {
      EXPECT_EQ(got["type"], "standard") << i;
      EXPECT_EQ(got.value("label", ""), want.label) << i;
      EXPECT_EQ(got["enabled"], true) << i;
      EXPECT_EQ(got["visible"], true) << i;
    }
  }

  // Choosing each entry over the bus runs the handler with that entry.
  std::vector<std::string> expected;
  for (size_t i = 0; i < layout.size(); ++i) {
    const auto& want = app::tray::kMenu[i];
    if (want.id == "separator") continue;
    host->calls.clear();
    ASSERT_TRUE(
        probe({"click", item.first, menu_path, std::to_string(layout[i]["id"].get<int>())}));
    for (int k = 0; k < 200 && host->calls.empty(); ++k) test::Child::pump();
    RecordingHost reference;
    app::tray::handle_menu_item(want.id, reference);
    EXPECT_EQ(host->calls, reference.calls) << want.id;
  }

  // The title follows the tracking state; the menu never changes with it.
  const struct {
    bool active;
    const char* title;
  } steps[] = {{true, "Kelvory \u2014 tracking"},
               {true, "Kelvory \u2014 tracking"},
               {false, "Kelvory \u2014 not tracking"}};
  for (const auto& s : steps) {
    tray_.set_tracking_indicator(s.active);
    EXPECT_EQ(tray_.current_title(), s.title);
    for (int k = 0; k < 20; ++k) test::Child::pump();
    EXPECT_EQ(item_property(item, "Title"), s.title);
  }
  EXPECT_EQ(json::parse(*probe({"layout", item.first, menu_path})), layout);

  // The picture written for the tray goes with it: nothing of it stays after the exit.
  tray_.teardown();
  EXPECT_FALSE(std::filesystem::exists(icon_file)) << icon_file;
}

TEST_F(TrayTest, StartsWithoutAnyHostAndRegistersWhenOneAppears) {
  auto host = std::make_shared<RecordingHost>();
  ASSERT_TRUE(tray_.setup(host, nullptr)) << "no status-notifier host is not an error";
  tray_.set_tracking_indicator(true);
  EXPECT_EQ(tray_.current_title(), "Kelvory \u2014 tracking");

  auto watcher = start_watcher();
  const auto item = registered_item(*watcher);
  ASSERT_FALSE(item.first.empty()) << "the indicator did not register once a watcher appeared";
  EXPECT_EQ(item_property(item, "Title"), "Kelvory \u2014 tracking");
}

TEST_F(TrayTest, IsBuiltOnlyOnce) {
  auto host = std::make_shared<RecordingHost>();
  ASSERT_TRUE(tray_.setup(host, nullptr));
  auto again = tray_.setup(host, nullptr);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "the tray exists already");
}

}  // namespace
}  // namespace kelv
