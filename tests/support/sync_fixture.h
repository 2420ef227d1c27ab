// A fixture for the sealing and sync tests: the application Core (both engines) built from a
// simulated clock, a recording application handle, the real libcurl client routed to one
// reference service per test suite, a process list the test fills in, and the capture fakes.
// Each test gets a new Core.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "app/core/core.h"
#include "capture/jiggler.h"
#include "capture/session.h"
#include "platform/linux/curl_http.h"
#include "support/capture_probe.h"
#include "support/dev_service.h"
#include "support/sync_app.h"
#include "support/test_parts.h"
#include "sync/engine.h"
#include "sync/flush.h"
#include "sync/loop.h"
#include "sync/scope.h"
#include "sync/state.h"
#include "util/atomic_file.h"

namespace kelv::test {

class SyncFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service_ = new DevService(); }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }

  void SetUp() override {
    service().clear_faults();
    service().clear_requests();
    service().route_dev_origin();
  }

  void TearDown() override {
    core_.reset();
    test::unroute_dev_origin();
  }

  static DevService& service() { return *service_; }

  app::Core& core() { return *core_; }
  sync::Engine& sync_engine() { return core_->sync(); }
  capture::Engine& capture_engine() { return core_->capture(); }
  capture::EngineProbe probe() { return capture::EngineProbe(core_->capture()); }

  // A new member signed in on the engines: scope, token and endpoint set.
  DevService::User sign_in() {
    static std::atomic<int> n{0};
    auto u = service().create_user("member" + std::to_string(::getpid()) + "-" +
                                   std::to_string(n++) + "@example.test");
    EXPECT_TRUE(
        sync_engine().set_sync_auth({.backend = dev_origin(), .token = u.token}).has_value());
    return u;
  }

  std::filesystem::path queue_dir() { return *sync_engine().queue_dir(); }

  // A new Core: both engines back at their initial state, the data directory kept.
  void renew_core() {
    core_.reset();
    core_ = std::make_unique<app::Core>(app_, parts_.parts());
  }

  TestParts parts_;
  FakeClock& clock_ = parts_.clock;
  SteeredRandom& random_ = parts_.random;
  std::shared_ptr<SyncTestApp> app_ = std::make_shared<SyncTestApp>();
  std::unique_ptr<app::Core> core_ = std::make_unique<app::Core>(app_, parts_.parts());

 private:
  static inline DevService* service_ = nullptr;
};

// An outcome with its error as the page reads it.
inline std::expected<void, std::string> as_text(const std::expected<void, sync::SyncError>& r) {
  if (!r) return std::unexpected(sync::error_text(r.error()));
  return {};
}

// Writes a file (creating its directory) for a test's starting state.
inline void put_file(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  ASSERT_TRUE(util::write_file_atomic(p, bytes).has_value());
}

inline std::vector<std::string> file_names(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(dir, ec))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace kelv::test
