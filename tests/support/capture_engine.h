// A fixture for the capture engine's rules: a capture::Engine built from a simulated clock,
// steerable platform fakes, a recording application handle and a recording block sink, so each
// test starts from a new engine and sees every block the real sealing hands over.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/engine.h"
#include "capture/session.h"
#include "capture/shots.h"
#include "capture/tick.h"
#include "kelv/config.h"
#include "support/capture_fakes.h"
#include "support/capture_probe.h"
#include "support/child_process.h"
#include "support/fake_clock.h"
#include "support/recording_app.h"
#include "support/test_parts.h"
#include "sync/scope.h"

namespace kelv::test {

// The wall second at which a block was handed over, with its `final` flag.
struct SealRecord {
  int64_t at;
  bool final;
};

// Records every sealed block and the moment it was queued.
class RecordingSink final : public record::BlockSink {
 public:
  explicit RecordingSink(platform::Clock& clock) : clock_(clock) {}
  record::QueuedBlock queue(const record::SealedBlock& b) override {
    std::lock_guard lock(mu_);
    blocks_.push_back(b);
    records_.push_back({clock_.wall_secs(), b.final});
    return {};
  }
  void deliver(const record::SealedBlock&, const record::QueuedBlock&) override {}
  void clear() {
    std::lock_guard lock(mu_);
    blocks_.clear();
    records_.clear();
  }
  std::vector<record::SealedBlock> blocks() const {
    std::lock_guard lock(mu_);
    return blocks_;
  }
  std::vector<SealRecord> records() const {
    std::lock_guard lock(mu_);
    return records_;
  }

 private:
  platform::Clock& clock_;
  mutable std::mutex mu_;
  std::vector<record::SealedBlock> blocks_;
  std::vector<SealRecord> records_;
};

class CaptureEngineTest : public ::testing::Test {
 protected:
  ScopedEnv block_env_{"KELV_BLOCK_SECS", nullptr};
  TestParts parts_;
  std::shared_ptr<RecordingApp> app_ = std::make_shared<RecordingApp>();
  RecordingSink sink_{parts_.clock};
  std::unique_ptr<capture::Engine> engine_ = make_engine();

  std::unique_ptr<capture::Engine> make_engine() {
    const app::Parts p = parts_.parts();
    return std::make_unique<capture::Engine>(capture::Deps{
        p.clock, *app_, p.input_hook, p.screens, p.active_window, p.processes, p.commands, p.images,
        sink_, p.desktop_bus, p.desktop_screenshot, p.compositor_idle, p.desktop});
  }

  // A new engine with nothing recorded, for the next case of a table.
  void renew() {
    engine_.reset();
    sink_.clear();
    app_->clear_events();
    engine_ = make_engine();
  }

  FakeClock& clock() { return parts_.clock; }
  capture::Engine& engine() { return *engine_; }
  std::vector<SealRecord> seal_records() const { return sink_.records(); }

  // What the start command does on the capture side: the argument checks, then the session in
  // the token's account queue.
  std::expected<void, std::string> begin_capture(const capture::BeginArgs& a) {
    if (auto ok = capture::check_begin_args(a); !ok)
      return std::unexpected(std::string(capture::error_text(ok.error().kind)));
    engine().begin(a, queue_dir_of(a.auth.token));
    return {};
  }
  std::filesystem::path queue_dir_of(const std::string& token) const {
    return scope::queue_dir(app_->root(), scope::key_from_token(token));
  }

  // Starts a session and forgets the events of the start.
  void begin(int64_t idle_minutes = 5, uint32_t shots_per_block = 0,
             const std::string& session_id = "s1") {
    capture::BeginArgs a;
    a.auth = {.backend = config::kDevEndpoint, .token = "tok-capture-test"};
    a.session_id = session_id;
    a.screenshots_per_block = shots_per_block;
    a.idle_minutes = idle_minutes;
    auto r = begin_capture(a);
    ASSERT_TRUE(r.has_value()) << r.error();
    app_->clear_events();
  }

  // The ticker: sleep one second, then tick; `n` times.
  void ticks(int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
      clock().advance_secs(1);
      engine().tick();
    }
  }

  // The desktop idle monitor answers `ms`, or fails when none.
  void desktop_idle(std::optional<int64_t> ms) {
    if (ms)
      parts_.runner.answer(FakeCommandRunner::kMutter, 0,
                           "(uint64 " + std::to_string(*ms) + ",)\n");
    else
      parts_.runner.forget(FakeCommandRunner::kMutter);
  }

  // Events other than the once-a-second "kelv:tick".
  std::vector<Event> events() const {
    std::vector<Event> out;
    for (auto& e : app_->events())
      if (e.name != "kelv:tick") out.push_back(e);
    return out;
  }

  capture::EngineProbe probe() { return capture::EngineProbe(engine()); }

  template <typename F>
  auto with_capture(F f) {
    auto locked = probe().capture();
    return f(*locked);
  }

  // The screenshots of the block being recorded, copied out under the capture lock.
  std::vector<capture::PendingShot> pending() {
    return with_capture([](capture::Capture& c) { return c.pending_shots; });
  }
  // The payloads of every "kelv:capture-health" event so far.
  std::vector<nlohmann::json> health() const {
    std::vector<nlohmann::json> out;
    for (auto& e : app_->events_named("kelv:capture-health")) out.push_back(e.payload);
    return out;
  }
};

}  // namespace kelv::test
