// The updater's settings: the build's endpoint and key, replaced from the environment only by a
// development service on the loopback interface.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/updater.h"
#include "kelv/config.h"

namespace kelv {
namespace {

struct EnvGuard {
  ~EnvGuard() {
    ::unsetenv("KELV_UPDATE_ENDPOINT");
    ::unsetenv("KELV_UPDATE_PUBKEY");
  }
};

TEST(UpdateSettings, OnlyALoopbackServiceReplacesTheBuildSettings) {
  EnvGuard guard;
  const struct {
    const char* endpoint;
    bool replaced;
  } cases[] = {
      {"http://127.0.0.1:41234/latest.json", true},
      {"http://localhost:3099/latest.json", true},
      {"https://evil.example/latest.json", false},
      {"http://10.0.0.5/latest.json", false},
      {"not a url", false},
  };
  for (const auto& c : cases) {
    ::setenv("KELV_UPDATE_ENDPOINT", c.endpoint, 1);
    ::setenv("KELV_UPDATE_PUBKEY", "dGVzdCBrZXk=", 1);
    const auto s = app::updater::settings();
    EXPECT_EQ(s.endpoint, c.replaced ? c.endpoint : config::kUpdateEndpoint) << c.endpoint;
    EXPECT_EQ(s.pubkey_base64, c.replaced ? "dGVzdCBrZXk=" : config::kUpdatePubkey) << c.endpoint;
    EXPECT_EQ(s.current_version, config::kVersion);
  }
  ::unsetenv("KELV_UPDATE_ENDPOINT");
  const auto s = app::updater::settings();
  EXPECT_EQ(s.pubkey_base64, config::kUpdatePubkey) << "a key alone never replaces the build's";
}

TEST(UpdateSettings, TargetIsThisExecutable) {
  const auto t = app::updater::restart_target();
  ASSERT_FALSE(t.empty());
  EXPECT_TRUE(t.is_absolute());
  EXPECT_EQ(t.filename(), "kelv_app_tests");
}

}  // namespace
}  // namespace kelv
