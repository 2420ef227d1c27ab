// Exit is never held back by the network. Whatever is talking to the service when the member
// quits — the sync loop's flush, the ticker posting a fresh block, the manual flush of the quit
// dialog, blocks kept in memory being posted — stopping the sync engine or shutting the core
// down ends the request in flight and every loop of requests at once. What the service has not
// taken stays queued exactly as it was, and the next start delivers it: nothing lost, nothing
// twice. Against the reference service answering every block late; the assertions are about
// what happened (requests the service saw, files left), never about how long it took.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "support/fast_clock.h"
#include "support/queued_blocks.h"
#include "support/service_db.h"
#include "support/switchable_disk.h"
#include "support/sync_fixture.h"
#include "sync/queue_files.h"

namespace kelv::sync {
namespace {

using test::json;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

// Late enough that no answer arrives before the stop, were the stop to wait for it.
constexpr int kAnswerDelayMs = 3000;
constexpr uint32_t kQueued = 4;

class Exit : public test::SyncFixture {
 protected:
  void SetUp() override {
    SyncFixture::SetUp();
    parts_.queue_writer = &disk_;
  }

  // A Core whose threads run on a clock 600 times faster than real time: a ten-minute block ends
  // after a second, the sync loop's five seconds pass in a few milliseconds.
  void fast_core() {
    core_.reset();
    const app::Parts f = parts_.parts();
    core_ = std::make_unique<app::Core>(
        app_, app::Parts{fast_, f.input_hook, f.screens, f.active_window, f.processes, f.commands,
                         f.images, f.http, f.random, f.desktop_bus, f.desktop_screenshot,
                         f.queue_writer});
  }
  std::string new_session() {
    static int n = 0;
    const std::string sid = "exit-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
    service().start_session(user_, sid, "2025-03-04T05:00:00.000Z");
    return sid;
  }
  void begin(const std::string& sid) {
    capture::BeginArgs a;
    a.auth = {.backend = test::dev_origin(), .token = user_.token};
    a.session_id = sid;
    a.idle_minutes = 60;
    ASSERT_TRUE(core().begin_capture(a).has_value());
  }
  size_t posts() const { return service().bodies_of("POST", "/sync/activity").size(); }
  // The paths of every request the service received, in order.
  std::vector<std::string> paths_seen() const {
    std::vector<std::string> out;
    for (const auto& r : service().requests()) out.push_back(r.value("path", ""));
    return out;
  }
  // Waits (at most 30 s) until the service has received a block, whose answer it holds back.
  bool post_in_flight() const {
    const auto until = Steady::now() + std::chrono::seconds(30);
    while (Steady::now() < until) {
      if (posts() > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::map<std::string, std::string> queue_files() const {
    std::map<std::string, std::string> out;
    for (const auto& name : test::file_names(dir_))
      if (name.starts_with("block-") || name.starts_with("shot-"))
        out[name] = util::read_file(dir_ / name).value_or("");
    return out;
  }

  test::FastClock fast_{1741064767LL * 1000000000LL, 600};
  test::SwitchableDisk disk_;
  test::DevService::User user_;
  fs::path dir_;
};

TEST_F(Exit, StoppingEndsTheRequestInFlightAndLeavesTheRestQueued) {
  enum class Busy { loop, ticker, manual, held };
  const struct {
    const char* name;
    Busy busy;
    bool whole_core;  // Core::shutdown, else the sync engine's stop
    bool capturing;
  } rows[] = {
      {"the sync loop's flush; the sync engine stops", Busy::loop, false, false},
      {"the sync loop's flush; the core shuts down during a capture", Busy::loop, true, true},
      {"the ticker's post of a fresh block; the core shuts down", Busy::ticker, true, true},
      {"the manual flush of the quit dialog; the core shuts down", Busy::manual, true, false},
      {"blocks kept in memory, posted by the sync loop; the core shuts down", Busy::held, true,
       true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    disk_.full = false;
    fast_core();
    user_ = sign_in();
    dir_ = queue_dir();
    service().clear_faults();

    // Blocks of an earlier session wait in the queue (none when the blocks kept in memory are
    // the ones being posted: the queue goes first).
    const std::string old_sid = new_session();
    if (r.busy != Busy::held) {
      std::string prev = "GENESIS";
      for (uint32_t s = 0; s < kQueued; ++s)
        prev = test::queue_block_file(dir_, old_sid, s, s % 2, {{"editor", 30}}, prev).block.hash;
    }
    const auto before = queue_files();
    const std::string sid = new_session();
    uint32_t kept = 0;
    if (r.capturing) begin(sid);
    if (r.busy == Busy::held) {
      disk_.full = true;
      test::route_dev_origin_to(test::closed_port());
      for (kept = 0; kept < 3; ++kept) core().capture().finalize_block(false);
      ASSERT_EQ(sync_engine().held().count(), kept);
      service().route_dev_origin();
    }
    service().clear_requests();
    service().add_fault({{"path", "/sync/activity"}, {"delayMs", kAnswerDelayMs}, {"count", 1000}});

    std::optional<uint32_t> remaining;
    std::thread manual;
    switch (r.busy) {
      case Busy::loop:
      case Busy::held:
        sync_engine().start();
        break;
      case Busy::ticker:
        capture_engine().start();
        break;
      case Busy::manual:
        manual = std::thread([&] {
          remaining =
              core().flush_now_with_progress({.backend = test::dev_origin(), .token = user_.token});
        });
        break;
    }
    ASSERT_TRUE(post_in_flight());
    if (r.whole_core)
      core().shutdown();
    else
      sync_engine().stop();
    if (manual.joinable()) manual.join();

    // The one block in flight was all the service saw; nothing else went out after the stop.
    EXPECT_EQ(posts(), 1u);
    EXPECT_EQ(paths_seen(), std::vector<std::string>{"/sync/activity"});
    // Everything queued before is still there, byte for byte; the fresh block whose post was cut
    // short and a running session's last block were added to it.
    const auto after = queue_files();
    for (const auto& [name, bytes] : before) {
      const auto left = after.find(name);
      EXPECT_TRUE(left != after.end() && left->second == bytes)
          << name << " was not left as it was";
    }
    const uint32_t added = (r.busy == Busy::ticker ? 1 : 0) + (r.capturing ? 1 : 0);
    if (r.busy == Busy::held) {
      EXPECT_EQ(count_blocks(dir_), 0u);
      EXPECT_EQ(sync_engine().held().count(), kept + 1) << "the last block joined the kept ones";
      continue;
    }
    EXPECT_EQ(count_blocks(dir_), kQueued + added);
    if (r.busy == Busy::manual) {
      EXPECT_EQ(remaining, kQueued);
    }

    // The next start delivers every block, each stored once.
    service().clear_faults();
    renew_core();
    ASSERT_TRUE(sync_engine()
                    .set_sync_auth({.backend = test::dev_origin(), .token = user_.token})
                    .has_value());
    EXPECT_EQ(core().flush_now({.backend = test::dev_origin(), .token = user_.token}), 0u);
    std::map<std::pair<std::string, int64_t>, int> want;
    for (uint32_t s = 0; s < kQueued; ++s) want[{old_sid, s}] = 1;
    EXPECT_EQ(test::stored_block_counts(service().db_path(), old_sid), want);
    std::map<std::pair<std::string, int64_t>, int> want_session;
    for (uint32_t s = 0; s < added; ++s) want_session[{sid, s}] = 1;
    EXPECT_EQ(test::stored_block_counts(service().db_path(), sid), want_session);
  }
}

}  // namespace
}  // namespace kelv::sync
