// Blocks the service refuses for good: set aside beside the queue, never counted as waiting,
// and told to the member once a run, with the tracked time they hold, while the sync status
// keeps saying so.
#include <gtest/gtest.h>

#include "support/queued_blocks.h"
#include "support/switchable_disk.h"
#include "support/sync_fixture.h"
#include "sync/notice.h"
#include "sync/queue_files.h"

namespace kelv::sync {
namespace {

using test::json;
namespace fs = std::filesystem;

class Refused : public test::SyncFixture {
 protected:
  void SetUp() override {
    SyncFixture::SetUp();
    parts_.queue_writer = &disk_;
    renew_core();
    user_ = sign_in();
    static int n = 0;
    sid_ = "refused-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
    service().start_session(user_, sid_, "2025-01-01T10:00:00.000Z");
    dir_ = queue_dir();
    app_->clear();
  }
  bool flush() {
    return sync_engine()
        .flush_dir(dir_, {.backend = test::dev_origin(), .token = user_.token},
                   std::chrono::seconds(20), false)
        .has_value();
  }
  std::vector<std::pair<std::string, std::string>> refused_notices() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& n : app_->notices())
      if (n.first == kRefusedNoticeTitle) out.push_back(n);
    return out;
  }
  json last_state() const { return app_->events("kelv:sync-state").back().payload; }
  void refuse_blocks(int count) {
    service().add_fault({{"path", "/sync/activity"}, {"status", 400}, {"count", count}});
  }

  test::SwitchableDisk disk_;
  test::DevService::User user_;
  std::string sid_;
  fs::path dir_;
};

TEST_F(Refused, TheMemberIsToldOnceARunAndTheStatusKeepsTheCount) {
  for (uint32_t seq = 1; seq <= 3; ++seq) test::queue_block_file(dir_, sid_, seq);
  refuse_blocks(2);
  ASSERT_TRUE(flush());
  EXPECT_EQ(count_blocks(dir_), 0u);
  EXPECT_EQ(count_blocks(rejected_dir_of(dir_)), 2u);

  auto notices = refused_notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].second, refused_notice_body(1, 600));
  const json state = last_state();
  EXPECT_EQ(state["refusedBlocks"], 2);
  EXPECT_EQ(state["refusedSeconds"], 1200);
  EXPECT_EQ(state["online"], true);
  EXPECT_EQ(sync_engine().queue_count(), 0u);

  // Another refusal later in the run: counted, not notified again.
  test::queue_block_file(dir_, sid_, 4);
  refuse_blocks(1);
  ASSERT_TRUE(flush());
  EXPECT_EQ(refused_notices().size(), 1u);
  EXPECT_EQ(last_state()["refusedBlocks"], 3);

  // The next member to sign in is not told of it.
  (void)sign_in();
  EXPECT_EQ(last_state()["refusedBlocks"], 0);
}

TEST_F(Refused, ABlockKeptInMemoryThatTheServiceRefusedIsNotWaitingToBeSent) {
  record::SealedBlock s;
  s.payload = test::sealed_block(sid_, 0);
  s.auth = {.backend = test::dev_origin(), .token = user_.token};
  s.session_id = sid_;
  s.seq = 0;
  s.queue_dir = dir_;
  disk_.full = true;
  (void)sync_engine().queue(s);
  ASSERT_EQ(sync_engine().held().count(), 1u);
  EXPECT_EQ(sync_engine().queue_count(), 1u);

  refuse_blocks(1);
  sync_engine().sync_pass();                    // posted straight from memory
  EXPECT_EQ(sync_engine().held().count(), 1u);  // it still waits for the disk, set aside there
  EXPECT_EQ(sync_engine().queue_count(), 0u);
  EXPECT_EQ(refused_notices().size(), 1u);

  // Once the disk takes it, it is refused again and set aside; it is counted once.
  disk_.full = false;
  refuse_blocks(1);
  sync_engine().sync_pass();
  EXPECT_EQ(sync_engine().held().count(), 0u);
  EXPECT_EQ(count_blocks(rejected_dir_of(dir_)), 1u);
  sync_engine().status().announce();
  EXPECT_EQ(last_state()["refusedBlocks"], 1);
  EXPECT_EQ(last_state()["pending"], 0);
}

TEST(RefusedNotice, SaysHowMuchTimeAndWhatToDo) {
  EXPECT_EQ(refused_notice_body(2, 1200),
            "The Kelvory server refused 2 blocks of tracked time (20 min). It is kept on this "
            "computer for 7 days: ask your administrator to look into it.");
}

}  // namespace
}  // namespace kelv::sync
