// The core's sign of life for the session it captures, sent while the page that usually sends it
// rests: it reaches the reference service for the running session only, and reports whether the
// service took it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "capture/session.h"
#include "support/sync_fixture.h"
#include "sync/upload.h"

namespace kelv::test {
namespace {

class Heartbeat : public SyncFixture {
 protected:
  size_t heartbeats_of(const std::string& sid) const {
    return service().bodies_of("POST", "/sessions/" + sid + "/heartbeat").size();
  }
};

TEST_F(Heartbeat, ReachesTheServiceForTheRunningSessionOnly) {
  const auto user = sign_in();
  const std::string sid = "beat-" + std::to_string(::getpid());
  service().start_session(user, sid, "2025-03-04T05:00:00.000Z");
  service().clear_requests();

  // No capture: nothing to tell.
  EXPECT_FALSE(core().heartbeat());
  EXPECT_TRUE(service().requests().empty());

  capture::BeginArgs a;
  a.auth = {.backend = dev_origin(), .token = user.token};
  a.session_id = sid;
  a.idle_minutes = 5;
  ASSERT_TRUE(core().begin_capture(a).has_value());
  EXPECT_TRUE(core().heartbeat());
  EXPECT_EQ(heartbeats_of(sid), 1u);
  // The same request the page sends: no body.
  for (const auto& q : service().requests()) {
    if (q.value("path", "") == "/sessions/" + sid + "/heartbeat") {
      EXPECT_EQ(q.value("body", "?"), "");
    }
  }

  // A refusal is reported as such.
  service().add_fault({{"path", "/sessions/" + sid + "/heartbeat"}, {"status", 500}});
  EXPECT_FALSE(core().heartbeat());
  service().clear_faults();

  core().end_capture();
  const size_t before = service().requests().size();
  EXPECT_FALSE(core().heartbeat());
  EXPECT_EQ(service().requests().size(), before);
}

TEST_F(Heartbeat, AnIdThatIsNotAPlainPathSegmentIsNeverSent) {
  const auto user = sign_in();
  service().clear_requests();
  for (const std::string id : {"", "../orgs/settings", "a/b", "a?b=1", "a b", "a%2Fb"})
    EXPECT_FALSE(
        sync::send_heartbeat(parts_.http, {.backend = dev_origin(), .token = user.token}, id))
        << id;
  EXPECT_TRUE(service().requests().empty());
}

}  // namespace
}  // namespace kelv::test
