// A fixture for the capture engine's rules: a simulated clock, steerable platform fakes, a
// recording application handle, a clean set of globals, and a stand-in for block sealing that
// records each seal and starts the next block as sealing does.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "capture/os_idle.h"
#include "capture/session.h"
#include "capture/shots.h"
#include "capture/tick.h"
#include "kelv/config.h"
#include "support/capture_fakes.h"
#include "support/child_process.h"
#include "support/fake_clock.h"
#include "support/recording_app.h"

namespace kelv::test {

// Wall seconds at which the stand-in sealer ran, with its `final` flag.
struct SealRecord {
  int64_t at;
  bool final;
};
inline std::vector<SealRecord>& seal_records() {
  static std::vector<SealRecord> records;
  return records;
}

inline void recording_sealer(bool final) {
  seal_records().push_back({platform::clock().wall_secs(), final});
  if (final) return;
  std::lock_guard lock(capture::CAPTURE_LOCK);
  if (!capture::CAPTURE) return;
  capture::Capture& c = *capture::CAPTURE;
  c.block_start_ns = platform::clock().wall_nanos();
  c.block_clock = clock::ClockSample::now();
  c.keyboard_secs.clear();
  c.mouse_secs.clear();
  c.probe_active_secs.clear();
  c.pending_shots.clear();
  c.app_usage.clear();
  c.fired_shots.clear();
  c.shot_attempts.clear();
  c.planned_shots = capture::plan_shots(c.shots_per_block, c.block_secs);
  ++c.seq;
}

class CaptureEngineTest : public ::testing::Test {
 protected:
  ScopedEnv block_env_{"KELV_BLOCK_SECS", nullptr};
  ScopedEnv session_type_{"XDG_SESSION_TYPE", "x11"};
  ScopedEnv wayland_{"WAYLAND_DISPLAY", nullptr};
  ScopedFakeClock clk_;
  ScopedCaptureFakes fakes_;
  std::shared_ptr<RecordingApp> app_ = std::make_shared<RecordingApp>();

  FakeClock& clock() { return clk_.clock; }

  void SetUp() override {
    capture::reset_for_tests();
    os_idle::reset_cache_for_tests();
    capture::set_app_handle_for_tests(app_);
    capture::set_block_sealer_for_tests(&recording_sealer);
    seal_records().clear();
  }
  void TearDown() override {
    capture::reset_for_tests();
    os_idle::reset_cache_for_tests();
    capture::set_app_handle_for_tests(nullptr);
    capture::set_block_sealer_for_tests(nullptr);
  }

  // Starts a session and forgets the events of the start.
  void begin(int64_t idle_minutes = 5, uint32_t shots_per_block = 0,
             const std::string& session_id = "s1") {
    capture::BeginArgs a;
    a.token = "tok-capture-test";
    a.backend = config::kDevEndpoint;
    a.session_id = session_id;
    a.screenshots_per_block = shots_per_block;
    a.idle_minutes = idle_minutes;
    auto r = capture::begin_capture(*app_, a);
    ASSERT_TRUE(r.has_value()) << r.error();
    app_->clear_events();
  }

  // The ticker: sleep one second, then tick; `n` times.
  void ticks(int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
      clock().advance_secs(1);
      capture::tick();
    }
  }

  // The desktop idle monitor answers `ms`, or fails when none.
  void desktop_idle(std::optional<int64_t> ms) {
    if (ms)
      fakes_.runner.answer(FakeCommandRunner::kMutter, 0,
                           "(uint64 " + std::to_string(*ms) + ",)\n");
    else
      fakes_.runner.forget(FakeCommandRunner::kMutter);
  }

  // Events other than the once-a-second "kelv:tick".
  std::vector<Event> events() const {
    std::vector<Event> out;
    for (auto& e : app_->events())
      if (e.name != "kelv:tick") out.push_back(e);
    return out;
  }

  template <typename F>
  auto with_capture(F f) {
    std::lock_guard lock(capture::CAPTURE_LOCK);
    return f(*capture::CAPTURE);
  }
};

}  // namespace kelv::test
