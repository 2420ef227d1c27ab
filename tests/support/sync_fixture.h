// A fixture for the sealing and sync tests: a simulated clock, a recording application handle
// stored where the engines look for it, the real libcurl client routed to one reference
// service per test suite, a process list the test fills in, and every global of the engines
// back at its initial value before and after each test.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "capture/jiggler.h"
#include "capture/session.h"
#include "platform/clock.h"
#include "platform/http.h"
#include "platform/linux/curl_http.h"
#include "platform/process_list.h"
#include "platform/random.h"
#include "support/dev_service.h"
#include "support/fake_clock.h"
#include "support/sync_app.h"
#include "sync/engine.h"
#include "sync/flush.h"
#include "sync/loop.h"
#include "sync/scope.h"
#include "sync/state.h"
#include "sync/storage.h"
#include "util/atomic_file.h"

namespace kelv::test {

// Process names the fake process list reports; set by a test.
class FakeProcesses {
 public:
  static FakeProcesses& get() {
    static FakeProcesses p;
    return p;
  }
  void set(std::vector<std::string> names) {
    std::lock_guard lock(mu_);
    names_ = std::move(names);
  }
  std::vector<std::string> names() const {
    std::lock_guard lock(mu_);
    return names_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> names_;
};

class FakeProcessList final : public platform::ProcessList {
 public:
  void refresh() override { names_ = FakeProcesses::get().names(); }
  const std::vector<std::string>& names() const override { return names_; }

 private:
  std::vector<std::string> names_;
};

// A random source that answers what the test set.
class SteeredRandom final : public platform::Random {
 public:
  double unit() override { return value.load(); }
  std::atomic<double> value{0.5};
};

inline void reset_engines() {
  capture::reset_for_tests();
  capture::reset_process_list_for_tests();
  capture::set_app_handle_for_tests(nullptr);
  sync::set_app(nullptr);
  scope::set_from_token("");
  sync::reset_sync_state_for_tests();
  sync::reset_sync_loop_for_tests();
  sync::set_uploading(std::nullopt);
}

class SyncFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service_ = new DevService(); }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }

  void SetUp() override {
    reset_engines();
    platform::set_clock(&clock_);
    platform::set_random(&random_);
    platform::set_http_factory(&platform::linux_impl::curl_http());
    platform::set_process_list_maker([] { return std::make_unique<FakeProcessList>(); });
    FakeProcesses::get().set({});
    app_ = std::make_shared<SyncTestApp>();
    capture::set_app_handle_for_tests(app_);
    sync::set_app(app_);
    service().clear_faults();
    service().clear_requests();
    service().route_dev_origin();
  }

  void TearDown() override {
    reset_engines();
    platform::set_clock(nullptr);
    platform::set_random(nullptr);
    platform::set_process_list_maker(nullptr);
    platform::linux_impl::set_connect_override_for_tests("", "");
  }

  static DevService& service() { return *service_; }

  // A new member signed in on the engines: scope, token and endpoint set.
  DevService::User sign_in() {
    static std::atomic<int> n{0};
    auto u = service().create_user("member" + std::to_string(::getpid()) + "-" +
                                   std::to_string(n++) + "@example.test");
    EXPECT_TRUE(sync::set_sync_auth(u.token, dev_origin()).has_value());
    return u;
  }

  std::filesystem::path queue_dir() const { return *sync::queue_dir_for(*app_); }

  FakeClock clock_;
  SteeredRandom random_;
  std::shared_ptr<SyncTestApp> app_;

 private:
  static inline DevService* service_ = nullptr;
};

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
