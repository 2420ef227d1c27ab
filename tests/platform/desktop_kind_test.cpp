// The desktop kind from the session's environment values, and the screenshot route chosen from
// the kind and the route setting.
#include "platform/desktop_kind.h"

#include <gtest/gtest.h>

namespace kelv::platform {
namespace {

TEST(DesktopKind, FromTheSessionsEnvironment) {
  struct Case {
    const char* session_type;
    const char* wayland_display;
    const char* current_desktop;
    DesktopKind kind;
  };
  using K = DesktopKind;
  const Case cases[] = {
      // Wayland when the session type says so in any letter case, or when WAYLAND_DISPLAY is
      // present at all.
      {"wayland", nullptr, nullptr, K::OtherWayland},
      {"WAYLAND", nullptr, nullptr, K::OtherWayland},
      {"WayLand", nullptr, nullptr, K::OtherWayland},
      {"x11", "", nullptr, K::OtherWayland},
      {"x11", "wayland-0", nullptr, K::OtherWayland},
      {nullptr, "", nullptr, K::OtherWayland},
      {"x11", nullptr, nullptr, K::X11},
      {nullptr, nullptr, nullptr, K::X11},
      {"wayland ", nullptr, nullptr, K::X11},
      {"tty", nullptr, nullptr, K::X11},
      // Which desktop: any entry of the list, in any letter case.
      {"wayland", "wayland-0", "GNOME", K::GnomeWayland},
      {"wayland", nullptr, "ubuntu:GNOME", K::GnomeWayland},
      {"wayland", nullptr, "gnome", K::GnomeWayland},
      {"wayland", "wayland-0", "KDE", K::KdeWayland},
      {nullptr, "wayland-0", "Plasma:KDE", K::KdeWayland},
      {"wayland", nullptr, "GNOME-Classic", K::OtherWayland},
      {"wayland", nullptr, "sway", K::OtherWayland},
      {"wayland", nullptr, "", K::OtherWayland},
      {"wayland", nullptr, "::", K::OtherWayland},
      // An X11 session stays one, whatever desktop it runs.
      {"x11", nullptr, "GNOME", K::X11},
      {"x11", nullptr, "KDE", K::X11},
  };
  for (const auto& c : cases) {
    const DesktopKind kind = desktop_kind_of(c.session_type, c.wayland_display, c.current_desktop);
    EXPECT_EQ(kind, c.kind) << (c.session_type ? c.session_type : "(unset)") << " / "
                            << (c.wayland_display ? c.wayland_display : "(unset)") << " / "
                            << (c.current_desktop ? c.current_desktop : "(unset)");
    EXPECT_EQ(is_wayland(kind), c.kind != K::X11);
  }
}

TEST(ScreenshotRouteChoice, FromTheSettingAndTheDesktopKind) {
  struct Case {
    const char* setting;
    DesktopKind desktop;
    ScreenshotRoute route;
  };
  using K = DesktopKind;
  using R = ScreenshotRoute;
  const Case cases[] = {
      // Automatic: the portal first on any Wayland desktop, the X server on X11.
      {nullptr, K::X11, R::X11},
      {nullptr, K::GnomeWayland, R::PortalThenGnome},
      {nullptr, K::KdeWayland, R::PortalThenGnome},
      {nullptr, K::OtherWayland, R::PortalThenGnome},
      // The setting wins, in any letter case.
      {"x11", K::GnomeWayland, R::X11},
      {"portal", K::X11, R::Portal},
      {"Portal", K::X11, R::Portal},
      {"gnome", K::OtherWayland, R::Gnome},
      {"GNOME", K::X11, R::Gnome},
      // Anything else is the automatic choice.
      {"", K::OtherWayland, R::PortalThenGnome},
      {"kde", K::X11, R::X11},
      {" portal", K::X11, R::X11},
      {"portals", K::GnomeWayland, R::PortalThenGnome},
  };
  for (const auto& c : cases)
    EXPECT_EQ(screenshot_route(c.setting, c.desktop), c.route)
        << (c.setting ? c.setting : "(unset)") << " / " << static_cast<int>(c.desktop);
}

}  // namespace
}  // namespace kelv::platform
