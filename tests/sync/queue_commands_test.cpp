// The queue commands: counting, the local screenshots with what became of each, and the manual
// flush, against the reference service.
#include <gtest/gtest.h>

#include "support/observed_http.h"
#include "support/queued_blocks.h"
#include "support/sync_fixture.h"
#include "sync/queue_files.h"
#include "util/crypto.h"
#include "util/time_text.h"

namespace kelv::sync {
namespace {

using test::json;
namespace fs = std::filesystem;

constexpr int64_t kT = 1735725600123;  // 2025-01-01T10:00:00.123Z

class Queue : public test::SyncFixture {
 protected:
  void SetUp() override {
    SyncFixture::SetUp();
    user_ = sign_in();
    static int n = 0;
    sid_ = "q-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
    service().start_session(user_, sid_, "2025-01-01T10:00:00.000Z");
    dir_ = queue_dir();
    shots_ = dir_.parent_path() / "shots";
    fs::create_directories(dir_);
    fs::create_directories(shots_);
    service().clear_requests();
    app_->clear();
  }
  std::string local_shot(int64_t ms, uint32_t monitor, const std::string& bytes = "img") {
    const std::string name =
        sid_ + "-" + std::to_string(ms) + "-m" + std::to_string(monitor) + ".webp";
    test::put_file(shots_ / name, bytes);
    return name;
  }
  // A queued block whose screenshot is the local one taken at `ms` on `monitor`.
  void queue_block_with_shot(uint32_t seq, int64_t ms, uint32_t monitor) {
    auto content = json::parse(
        record::block_file_text({{}, test::sealed_block(sid_, seq), false, seq, sid_, {}, {}}));
    const std::string file = "shot-" + sid_ + "-" + std::to_string(seq) + "-0.webp";
    content["shots"] = json::array(
        {{{"file", file}, {"monitorIndex", monitor}, {"takenAt", *util::rfc3339_from_millis(ms)}}});
    test::put_file(dir_ / file, "queued");
    test::queue_raw_block(dir_, "block-" + sid_ + "-" + std::to_string(seq) + ".json", content);
  }
  std::vector<std::string> statuses() {
    std::vector<std::string> out;
    for (auto& e : core().local_shots()) out.push_back(e["status"]);
    return out;
  }

  test::DevService::User user_;
  std::string sid_;
  fs::path dir_, shots_;
};

TEST_F(Queue, CountTakesEveryBlockNameWhileTheFlushTakesOnlyJson) {
  test::queue_block_file(dir_, sid_, 1, 1);
  test::put_file(dir_ / ("block-" + sid_ + "-2.json.bak"), "{}");
  EXPECT_EQ(sync_engine().queue_count(), 2u);
  EXPECT_EQ(core().flush_now({.backend = test::dev_origin(), .token = user_.token}), 1u);
  EXPECT_EQ(service().bodies_of("POST", "/sync/activity").size(), 1u);
  EXPECT_TRUE(fs::exists(dir_ / ("block-" + sid_ + "-2.json.bak")));
}

TEST_F(Queue, SignedOutMeansEmptyAnswers) {
  test::queue_block_file(dir_, sid_, 1);
  local_shot(kT, 0);
  ASSERT_TRUE(sync_engine().set_sync_auth({.backend = "", .token = ""}).has_value());
  EXPECT_EQ(sync_engine().queue_count(), 0u);
  EXPECT_EQ(core().local_shots(), json::array());
}

TEST_F(Queue, NewestTwentyFourAndAnUnreadableOneStillCounts) {
  for (int i = 0; i < 30; ++i) local_shot(kT + i * 1000, 0, "img" + std::to_string(i));
  auto all = core().local_shots();
  ASSERT_EQ(all.size(), 24u);
  for (int i = 0; i < 24; ++i)
    EXPECT_EQ(all[i]["takenAt"], *util::rfc3339_from_millis(kT + (29 - i) * 1000));
  EXPECT_EQ(all[0]["dataUrl"], "data:image/webp;base64," + util::base64_encode("img29"));

  // One of the 24 newest cannot be read: 23 answers, not the 25th newest instead.
  const fs::path third = shots_ / (sid_ + "-" + std::to_string(kT + 27 * 1000) + "-m0.webp");
  fs::remove(third);
  fs::create_directory(third);
  all = core().local_shots();
  ASSERT_EQ(all.size(), 23u);
  EXPECT_EQ(all.back()["takenAt"], *util::rfc3339_from_millis(kT + 6 * 1000));
}

TEST_F(Queue, FileNameRules) {
  const struct {
    std::string name;
    bool listed;
    uint32_t monitor;
  } cases[] = {
      {"with-dashes-in-id-1735725600123-m1.webp", true, 1},
      {"1735725600124-mm2.webp", true, 2},
      {"id-1735725600125-3.webp", true, 3},
      {"1735725600126.webp", false, 0},
      {"id-notatime-m1.webp", false, 0},
      {"id-1735725600127-mx.webp", false, 0},
      {"id-1735725600128-m1.png", false, 0},
      {"id-1735725600129-m4294967296.webp", false, 0},
  };
  for (const auto& c : cases) test::put_file(shots_ / c.name, "x");
  const auto all = core().local_shots();
  std::map<std::string, uint32_t> got;
  for (auto& e : all) got[e["takenAt"]] = e["monitorIndex"];
  EXPECT_EQ(got.size(), 3u);
  EXPECT_EQ(got["2025-01-01T10:00:00.123Z"], 1u);
  EXPECT_EQ(got["2025-01-01T10:00:00.124Z"], 2u);
  EXPECT_EQ(got["2025-01-01T10:00:00.125Z"], 3u);
  // Members in ascending order of their names.
  EXPECT_EQ(all[0].dump().find("\"dataUrl\""), 1u);
}

TEST_F(Queue, StatusFollowsTheQueuedBlockThroughItsUpload) {
  local_shot(kT, 0);
  local_shot(kT + 5000, 1);  // nothing refers to it
  queue_block_with_shot(3, kT, 0);
  EXPECT_EQ(statuses(), (std::vector<std::string>{"uploaded", "pending"}));

  test::ObservedHttp http;
  parts_.http.use(&http);
  std::vector<std::string> during;
  http.before([&](const platform::HttpRequest& r) {
    if (r.url.ends_with("/sync/activity")) during = statuses();
  });
  ASSERT_TRUE(sync_engine().flush_dir(dir_, {.backend = test::dev_origin(), .token = user_.token},
                                      std::chrono::seconds(20), false));
  EXPECT_EQ(during, (std::vector<std::string>{"uploaded", "uploading"}));
  EXPECT_EQ(statuses(), (std::vector<std::string>{"uploaded", "uploaded"}));
}

TEST_F(Queue, ScreenshotOfABlockTheServiceRefusedIsNeverShownAsUploaded) {
  local_shot(kT, 0);
  local_shot(kT + 5000, 1);
  queue_block_with_shot(3, kT, 0);
  service().add_fault({{"path", "/sync/activity"}, {"status", 400}});
  ASSERT_TRUE(sync_engine().flush_dir(dir_, {.backend = test::dev_origin(), .token = user_.token},
                                      std::chrono::seconds(20), false));
  EXPECT_EQ(sync_engine().queue_count(), 0u);
  EXPECT_EQ(statuses(), (std::vector<std::string>{"uploaded", "refused"}));
}

TEST_F(Queue, ScreenshotOfTheBlockBeingRecordedIsPending) {
  capture::BeginArgs a{
      {.backend = test::dev_origin(), .token = user_.token}, sid_, 1, false, 5, std::nullopt};
  ASSERT_TRUE(core().begin_capture(a).has_value());
  {
    auto locked = probe().capture();
    locked->pending_shots.push_back({"img", kT * 1000000 + 456, 2});
  }
  local_shot(kT, 2);
  local_shot(kT, 1);
  EXPECT_EQ(statuses(), (std::vector<std::string>{"pending", "uploaded"}));
}

TEST_F(Queue, AsyncFlushAnnouncesWhatRemains) {
  EXPECT_EQ(core().flush_now_with_progress({.backend = test::dev_origin(), .token = user_.token}),
            0u);
  auto ev = app_->events("kelv:flush-progress");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].text, R"({"remaining":0})");

  test::queue_block_file(dir_, sid_, 1);
  test::queue_block_file(dir_, sid_, 2);
  service().add_fault({{"path", "/sync/activity"}, {"status", 500}});
  EXPECT_EQ(core().flush_now_with_progress({.backend = test::dev_origin(), .token = user_.token}),
            2u);
  ev = app_->events("kelv:flush-progress");
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[1].payload["remaining"], 2);
  EXPECT_EQ(sync_engine().status().snapshot().failures,
            0u);  // a manual flush leaves the sync state alone

  // No queue directory: 0 and no announcement.
  ASSERT_TRUE(sync_engine().set_sync_auth({.backend = "", .token = ""}).has_value());
  app_->clear();
  EXPECT_EQ(core().flush_now_with_progress({.backend = test::dev_origin(), .token = user_.token}),
            0u);
  EXPECT_TRUE(app_->events("kelv:flush-progress").empty());
}

TEST_F(Queue, FlushEndsTheCaptureAndSendsItsLastBlock) {
  capture::BeginArgs a{
      {.backend = test::dev_origin(), .token = user_.token}, sid_, 0, false, 5, std::nullopt};
  ASSERT_TRUE(core().begin_capture(a).has_value());
  clock_.advance_secs(90);
  EXPECT_EQ(core().flush_now({.backend = test::dev_origin(), .token = user_.token}), 0u);
  EXPECT_FALSE(capture_engine().active());
  const auto posts = service().bodies_of("POST", "/sync/activity");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["block"]["creditedSeconds"], 90);
}

TEST_F(Queue, BackendOutsideTheAllowListSendsNothingButStillEndsTheCapture) {
  capture::BeginArgs a{
      {.backend = test::dev_origin(), .token = user_.token}, sid_, 0, false, 5, std::nullopt};
  ASSERT_TRUE(core().begin_capture(a).has_value());
  clock_.advance_secs(90);
  EXPECT_EQ(core().flush_now({.backend = service().base(), .token = user_.token}), 1u);
  EXPECT_FALSE(capture_engine().active());
  EXPECT_TRUE(service().requests().empty());
}

TEST_F(Queue, TimeOutsOfTheTwoFlushCommands) {
  test::ObservedHttp http;
  parts_.http.use(&http);
  test::queue_block_file(dir_, sid_, 1);
  (void)core().flush_now({.backend = test::dev_origin(), .token = user_.token});
  test::queue_block_file(dir_, sid_, 2);
  (void)core().flush_now_with_progress({.backend = test::dev_origin(), .token = user_.token});
  EXPECT_EQ(http.timeouts(), (std::vector<int>{20, 15}));
}

}  // namespace
}  // namespace kelv::sync
