// On a Wayland desktop the screenshot that reaches the reference service is the image the
// desktop portal wrote: a stand-in portal on a private session bus, the real kept GDBus
// connection, the real PNG decoding and WebP encoding, and the real upload.
#include <gtest/gtest.h>

#include "platform/linux/gio_desktop_bus.h"
#include "platform/linux/png_decoder.h"
#include "platform/linux/portal_screenshot.h"
#include "support/portal_stand_in.h"
#include "support/sync_fixture.h"
#include "support/webp_check.h"
#include "util/crypto.h"

namespace kelv::test {
namespace {

class PortalUpload : public SyncFixture {
 protected:
  PrivateBus bus_;
  ScopedEnv bus_env_{"DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str()};
  ScopedEnv block_{"KELV_BLOCK_SECS", nullptr};
  TempDir pictures_;
  platform::linux_impl::PngDecoder decoder_;
  platform::linux_impl::GioDesktopBus desktop_bus_;
  platform::linux_impl::PortalScreenshot portal_{desktop_bus_};

  void SetUp() override {
    SyncFixture::SetUp();
    parts_.images = &decoder_;
    parts_.desktop_bus = &desktop_bus_;
    parts_.portal = &portal_;
    parts_.desktop = platform::DesktopKind::GnomeWayland;
    renew_core();
  }
};

TEST_F(PortalUpload, TheServiceReceivesThePortalsImageAsMonitorZero) {
  PortalStandIn portal(PortalStandIn::Mode::AnswersWithPng, pictures_.path(), 97, 61);
  BusStandIns services(bus_.address(), {portal.service()});
  const auto user = sign_in();
  const std::string sid = "portal-" + std::to_string(::getpid());
  service().start_session(user, sid, "2025-03-04T05:00:00.000Z");
  capture::BeginArgs a;
  a.auth = {.backend = dev_origin(), .token = user.token};
  a.session_id = sid;
  a.screenshots_per_block = 1;
  a.idle_minutes = 5;
  ASSERT_TRUE(core().begin_capture(a).has_value());
  service().clear_requests();

  // The ticker through one whole block: the planned moment comes due, the block ends and is
  // posted.
  for (int i = 0; i < 600; ++i) {
    clock_.advance_secs(1);
    capture_engine().tick();
  }

  const auto captured = app_->events("kelv:shot-captured");
  ASSERT_EQ(captured.size(), 1u);
  EXPECT_EQ(captured[0].payload["monitorIndex"], 0);
  const auto kept = util::read_file(captured[0].payload["path"].get<std::string>());
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(dwebp_size(*kept), std::make_pair(97, 61));
  ASSERT_EQ(portal.written().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(portal.written()[0]));

  std::vector<std::string> uploaded;
  for (const auto& r : service().requests())
    if (r.value("method", "") == "PUT") uploaded.push_back(r.value("bodyBase64", ""));
  ASSERT_EQ(uploaded.size(), 1u);
  EXPECT_EQ(uploaded[0], util::base64_encode(*kept));
  const auto confirms = service().bodies_of("POST", "/screenshots/confirm");
  ASSERT_EQ(confirms.size(), 1u);
  EXPECT_EQ(confirms[0]["monitorIndex"], 0);
}

}  // namespace
}  // namespace kelv::test
