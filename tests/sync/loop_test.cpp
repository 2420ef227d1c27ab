// The sync loop and its state with a simulated clock: backoff with jitter, `wake`,
// `set_sync_auth`, the sweep of orphaned screenshots, the legacy queue, and the state event.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <regex>

#include "support/observed_http.h"
#include "support/queued_blocks.h"
#include "support/sync_fixture.h"
#include "sync/queue_files.h"

namespace kelv::sync {
namespace {

using test::json;
namespace fs = std::filesystem;

class Loop : public test::SyncFixture {
 protected:
  void SetUp() override {
    SyncFixture::SetUp();
    user_ = sign_in();
    static int n = 0;
    sid_ = "loop-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
    service().start_session(user_, sid_, "2025-01-01T10:00:00.000Z");
    dir_ = queue_dir();
    fs::create_directories(dir_);
    service().clear_requests();
    app_->clear();
  }
  void pass() { sync_engine().sync_pass(); }
  size_t activity_posts() const { return service().bodies_of("POST", "/sync/activity").size(); }
  void set_mtime(const fs::path& p, int64_t secs) {
    timespec t[2] = {{secs, 0}, {secs, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
  }
  json last_state() const {
    auto ev = app_->events("kelv:sync-state");
    return ev.empty() ? json() : ev.back().payload;
  }

  test::DevService::User user_;
  std::string sid_;
  fs::path dir_;
};

TEST_F(Loop, BackoffTableWithJitterAtBothEnds) {
  const struct {
    uint32_t failure;
    int64_t low, high;
  } table[] = {{1, 24, 35},   {2, 48, 71},   {3, 96, 143}, {4, 192, 287},
               {5, 240, 359}, {6, 240, 359}, {7, 240, 359}};
  for (double u : {0.0, std::nextafter(1.0, 0.0)}) {
    renew_core();
    random_.value = u;
    for (const auto& row : table) {
      SCOPED_TRACE(row.failure);
      sync_engine().status().record_attempt(false,
                                            SyncError{SyncError::Kind::server, 502, "Bad Gateway"});
      const auto s = sync_engine().status().snapshot();
      EXPECT_EQ(s.failures, row.failure);
      EXPECT_EQ(s.next_attempt_at - clock_.wall_secs(), u == 0.0 ? row.low : row.high);
    }
  }
  // Overflowing shifts still give the cap.
  EXPECT_EQ(backoff_secs(UINT32_MAX, 1.0), 300);
  EXPECT_EQ(backoff_secs(64, 1.0), 300);
}

TEST_F(Loop, StateEventMembersInTheirOwnOrder) {
  sync_engine().status().record_attempt(false, SyncError{SyncError::Kind::network, 0, "down"});
  sync_engine().status().record_attempt(true, std::nullopt);
  const auto ev = app_->events("kelv:sync-state");
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].text,
            R"({"pending":0,"lastSyncedAt":null,"online":false,"lastError":"network: down",)"
            R"("unsavedSeconds":0,"screenshotsDropped":0,"refusedBlocks":0,"refusedSeconds":0,)"
            R"("lastErrorKind":"network","lastErrorCause":"down"})");
  const std::regex ok(
      R"(\{"pending":0,"lastSyncedAt":"2025-03-04T05:06:07\.000Z","online":true,"lastError":null,)"
      R"("unsavedSeconds":0,"screenshotsDropped":0,"refusedBlocks":0,"refusedSeconds":0,)"
      R"("lastErrorKind":null,"lastErrorCause":null\})");
  EXPECT_TRUE(std::regex_match(ev[1].text, ok)) << ev[1].text;
  // A later failure keeps the time of the last success.
  sync_engine().status().record_attempt(false, std::nullopt);
  EXPECT_EQ(last_state()["lastSyncedAt"], "2025-03-04T05:06:07.000Z");
  EXPECT_TRUE(last_state()["lastError"].is_null());
}

TEST_F(Loop, WakeEndsABackoffButOnlySuccessBringsOnlineBack) {
  test::queue_block_file(dir_, sid_, 1);
  service().add_fault({{"path", "/sync/activity"}, {"status", 500}});
  pass();
  EXPECT_EQ(activity_posts(), 1u);
  EXPECT_EQ(last_state()["online"], false);
  EXPECT_EQ(last_state()["lastError"], "server: 500 Internal Server Error");
  EXPECT_EQ(last_state()["lastErrorKind"], "server");
  EXPECT_EQ(last_state()["lastErrorCause"], nullptr);
  EXPECT_EQ(last_state()["pending"], 1);

  clock_.advance_secs(5);
  pass();  // still backing off
  EXPECT_EQ(activity_posts(), 1u);

  sync_engine().wake();
  EXPECT_EQ(sync_engine().status().snapshot().failures, 1u);
  EXPECT_EQ(last_state()["online"], false);
  pass();
  EXPECT_EQ(activity_posts(), 2u);
  EXPECT_EQ(last_state()["online"], true);
  EXPECT_EQ(last_state()["pending"], 0);
}

TEST_F(Loop, BackoffRunsOutOnItsOwn) {
  random_.value = 0.0;  // 24 s
  test::queue_block_file(dir_, sid_, 1);
  service().add_fault({{"path", "/sync/activity"}, {"status", 503}});
  pass();
  clock_.advance_secs(23);
  pass();
  EXPECT_EQ(activity_posts(), 1u);
  clock_.advance_secs(1);
  pass();
  EXPECT_EQ(activity_posts(), 2u);
  EXPECT_EQ(count_blocks(dir_), 0u);
}

TEST_F(Loop, TimeOutIsSixtySecondsWhileOnlineTwentyWhileFailing) {
  test::ObservedHttp http;
  parts_.http.use(&http);
  test::queue_block_file(dir_, sid_, 1);
  service().add_fault({{"path", "/sync/activity"}, {"status", 500}});
  pass();
  sync_engine().wake();
  pass();
  const auto t = http.timeouts();
  ASSERT_GE(t.size(), 2u);
  EXPECT_EQ(t.front(), 60);
  EXPECT_EQ(t[1], 20);
}

TEST_F(Loop, AFaultInAPassNeverEndsTheLoop) {
  test::ObservedHttp http;
  parts_.http.use(&http);
  test::queue_block_file(dir_, sid_, 1);
  http.fail_next_clients(1, /*throw_instead=*/true);
  sync_engine().run_sync_loop(2);
  EXPECT_EQ(count_blocks(dir_), 0u);
  EXPECT_EQ(activity_posts(), 1u);
}

TEST_F(Loop, ClientThatCannotBeBuiltIsAnError) {
  test::ObservedHttp http;
  parts_.http.use(&http);
  test::queue_block_file(dir_, sid_, 1);
  http.fail_next_clients(1);
  pass();
  EXPECT_EQ(last_state()["lastError"], "http client");
}

TEST_F(Loop, SetSyncAuthRules) {
  const auto before_token = sync_engine().status().snapshot().auth.token;
  const auto before_scope = sync_engine().current_scope();
  for (const std::string& bad : {test::dev_origin() + "/", std::string("HTTP://127.0.0.1:3099"),
                                 std::string("http://localhost:3099"), std::string("")}) {
    SCOPED_TRACE(bad);
    app_->clear();
    const auto r = sync_engine().set_sync_auth({.backend = bad, .token = "another-token"});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "backend not allowed");
    EXPECT_EQ(sync_engine().status().snapshot().auth.token, before_token);
    EXPECT_EQ(sync_engine().current_scope(), before_scope);
    EXPECT_TRUE(app_->events("kelv:sync-state").empty());
  }

  // An earlier error stays visible, but the state is online again.
  sync_engine().status().record_attempt(false, SyncError{SyncError::Kind::network, 0, "down"});
  ASSERT_TRUE(sync_engine()
                  .set_sync_auth({.backend = test::dev_origin(), .token = user_.token})
                  .has_value());
  EXPECT_EQ(last_state()["online"], true);
  EXPECT_EQ(last_state()["lastError"], "network: down");
  EXPECT_EQ(sync_engine().status().snapshot().next_attempt_at, 0);

  // Signing out: any backend text, scope cleared, nothing pending.
  test::queue_block_file(dir_, sid_, 1);
  ASSERT_TRUE(sync_engine().set_sync_auth({.backend = "not a url", .token = ""}).has_value());
  EXPECT_FALSE(sync_engine().current_scope().has_value());
  EXPECT_EQ(last_state()["pending"], 0);
  EXPECT_EQ(sync_engine().status().snapshot().auth.token, "");
}

TEST_F(Loop, ScopeWithoutTokenSweepsButNeverUploadsOrAnnounces) {
  test::queue_block_file(dir_, sid_, 1);
  const fs::path old_orphan = dir_ / "shot-gone-1-0.webp";
  test::put_file(old_orphan, "x");
  set_mtime(old_orphan, clock_.wall_secs() - 30 * 86400);
  ASSERT_TRUE(sync_engine().set_sync_auth({.backend = "", .token = ""}).has_value());
  sync_engine().set_scope(user_.token);
  app_->clear();
  pass();
  EXPECT_FALSE(fs::exists(old_orphan));
  EXPECT_EQ(activity_posts(), 0u);
  EXPECT_TRUE(app_->events("kelv:sync-state").empty());
}

TEST_F(Loop, SweepKeepsSevenDaysExactlyAndRunsOncePerAccount) {
  const int64_t now = clock_.wall_secs();
  const auto named = test::queue_block_file(dir_, sid_, 1, 1);
  set_mtime(dir_ / named.shot_files[0], now - 30 * 86400);  // old but named by a block
  const struct {
    const char* name;
    int64_t mtime;
    bool kept;
  } files[] = {
      {"shot-x-1-0.webp", now - kOrphanMaxAgeSecs, true},
      {"shot-x-1-1.webp", now - kOrphanMaxAgeSecs - 1, false},
      {"shot-x-1-2.webp", now - 60, true},
      {"shot-x-1-3.webp", now + 3600, false},  // in the future
      {"shot-x-1-4.png", now - 30 * 86400, true},
      {"chain-x.json", now - 30 * 86400, true},
      {".block-x-2.json.tmp-999999999-0", now, false},  // left by a process that died
      {".disk-check", now, false},                      // a disk check a crash cut short
  };
  for (const auto& f : files) {
    test::put_file(dir_ / f.name, "x");
    set_mtime(dir_ / f.name, f.mtime);
  }
  const std::string own_tmp = ".block-x-3.json.tmp-" + std::to_string(::getpid()) + "-0";
  test::put_file(dir_ / own_tmp, "x");  // a write of this process in progress

  pass();
  for (const auto& f : files) EXPECT_EQ(fs::exists(dir_ / f.name), f.kept) << f.name;
  EXPECT_TRUE(fs::exists(dir_ / named.shot_files[0]) || count_blocks(dir_) == 0);
  EXPECT_TRUE(fs::exists(dir_ / own_tmp));

  // Not again for the same account in this run ...
  const fs::path late = dir_ / "shot-y-1-0.webp";
  test::put_file(late, "x");
  set_mtime(late, now - 30 * 86400);
  pass();
  EXPECT_TRUE(fs::exists(late));
  // ... but after another account was signed in and this one came back.
  auto other = sign_in();
  pass();
  ASSERT_TRUE(sync_engine()
                  .set_sync_auth({.backend = test::dev_origin(), .token = user_.token})
                  .has_value());
  pass();
  EXPECT_FALSE(fs::exists(late));
}

TEST_F(Loop, SweepReadsReferencesBeforeTheUploadDeletesThem) {
  // The block's own screenshot is referenced, so the sweep leaves it for the upload.
  const auto q = test::queue_block_file(dir_, sid_, 1, 1);
  set_mtime(dir_ / q.shot_files[0], clock_.wall_secs() - 30 * 86400);
  pass();
  EXPECT_EQ(service().bodies_of("POST", "/screenshots/confirm").size(), 1u);
}

TEST_F(Loop, LegacyQueueDrainsWithUnknownSessionsKept) {
  const fs::path legacy = app_->root() / "queue";
  test::queue_block_file(legacy, sid_, 3);
  test::queue_block_file(legacy, "someone-elses-session", 1);
  pass();  // the account queue is empty
  EXPECT_EQ(activity_posts(), 2u);
  EXPECT_FALSE(fs::exists(legacy / ("block-" + sid_ + "-3.json")));
  EXPECT_TRUE(fs::exists(legacy / "block-someone-elses-session-1.json"));
  EXPECT_EQ(last_state()["online"], true);

  service().clear_requests();
  pass();  // drained once for this account
  EXPECT_EQ(activity_posts(), 0u);
}

TEST_F(Loop, FailedAccountFlushSkipsTheLegacyQueue) {
  const fs::path legacy = app_->root() / "queue";
  test::queue_block_file(legacy, sid_, 3);
  test::queue_block_file(dir_, sid_, 4);
  service().add_fault({{"path", "/sync/activity"}, {"status", 500}});
  pass();
  EXPECT_EQ(activity_posts(), 1u);
  EXPECT_TRUE(fs::exists(legacy / ("block-" + sid_ + "-3.json")));
  sync_engine().wake();
  pass();
  EXPECT_FALSE(fs::exists(legacy / ("block-" + sid_ + "-3.json")));
  EXPECT_EQ(count_blocks(dir_), 0u);
}

TEST_F(Loop, NothingQueuedMeansNoAttemptAndNoEvent) {
  pass();
  EXPECT_TRUE(service().requests().empty());
  EXPECT_TRUE(app_->events("kelv:sync-state").empty());
}

TEST(ClaimOnce, HoldsOneKey) {
  KeySlot slot;
  EXPECT_TRUE(claim_once(slot, "a"));
  EXPECT_FALSE(claim_once(slot, "a"));
  EXPECT_TRUE(claim_once(slot, "b"));
  EXPECT_TRUE(claim_once(slot, "a"));
}

TEST(Jitter, StaysBelowTheTopOfItsRange) {
  for (double u : {0.0, 0.5, std::nextafter(1.0, 0.0)}) {
    const double f = jitter_from(u);
    EXPECT_GE(f, 0.8);
    EXPECT_LT(f, 1.2);
  }
  test::TestParts parts;
  parts.random.steered = false;
  for (int i = 0; i < 1000; ++i) {
    const double f = jitter_from(parts.random.unit());
    ASSERT_GE(f, 0.8);
    ASSERT_LT(f, 1.2);
  }
}

}  // namespace
}  // namespace kelv::sync
