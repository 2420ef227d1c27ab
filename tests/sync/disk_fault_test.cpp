// A disk that stops taking writes while a session runs: every sealed block the queue does not
// take stays in memory, in order, and reaches the queue or the service at the next block end, at
// a sync pass or at exit; the sync state names the disk and one notification tells the member.
// The writer fails on demand here; tests/sync/full_disk_test.cpp fills a real file system.
#include <gtest/gtest.h>

#include <atomic>

#include "record/chain.h"
#include "support/queued_blocks.h"
#include "support/switchable_disk.h"
#include "support/sync_fixture.h"
#include "sync/keep.h"
#include "sync/queue_files.h"

namespace kelv::sync {
namespace {

using test::json;
namespace fs = std::filesystem;

class DiskFault : public test::SyncFixture {
 protected:
  void SetUp() override {
    SyncFixture::SetUp();
    parts_.queue_writer = &disk_;
    renew_core();
    user_ = sign_in();
    static int n = 0;
    sid_ = "disk-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
    service().start_session(user_, sid_, "2025-03-04T05:00:00.000Z");
    service().clear_requests();
  }

  void begin(bool expect_ok = true) {
    capture::BeginArgs a;
    a.auth = {.backend = test::dev_origin(), .token = user_.token};
    a.session_id = sid_;
    a.screenshots_per_block = 2;
    a.idle_minutes = 5;
    ASSERT_EQ(core().begin_capture(a).has_value(), expect_ok);
    dir_ = queue_dir();
  }
  // Seals one block with a key press, a screenshot and some usage; answers its hash.
  std::string seal() {
    std::string hash;
    {
      auto locked = probe().capture();
      auto& c = *locked;
      c.keyboard_secs.insert(c.block_start_ns / 1000000000 + 3);
      c.pending_shots.push_back(
          {test::webp_bytes("s" + std::to_string(c.seq)), c.block_start_ns + 5000000000LL, 0});
      c.app_usage["editor"] += 30;
    }
    clock_.advance_secs(600);
    capture_engine().finalize_block(false);
    auto locked = probe().capture();
    return locked->prev_hash;
  }
  void go_offline() { test::route_dev_origin_to(test::closed_port()); }
  void go_online() { service().route_dev_origin(); }
  json last_state() const {
    auto ev = app_->events("kelv:sync-state");
    return ev.empty() ? json() : ev.back().payload;
  }
  std::vector<uint32_t> queued_seqs() const {
    std::vector<uint32_t> out;
    for (const auto& e : list_dir(dir_))
      if (is_block_file_name(e.name)) {
        const json f = json::parse(*util::read_file(e.path));
        if (f["sessionId"] == sid_) out.push_back(f["seq"].get<uint32_t>());
      }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<uint32_t> posted_seqs() const {
    std::vector<uint32_t> out;
    for (auto& b : service().bodies_of("POST", "/sync/activity"))
      out.push_back(b["block"]["sequenceNo"].get<uint32_t>());
    return out;
  }
  // The service's verdict on the session's chain.
  bool chain_whole() const {
    auto r = service().request("GET", "/sessions/" + sid_, std::nullopt, user_.token);
    return r.data()["tamperSuspected"] == false;
  }
  void pass() {
    sync_engine().wake();
    sync_engine().sync_pass();
  }

  test::SwitchableDisk disk_;
  test::DevService::User user_;
  std::string sid_;
  fs::path dir_;
};

constexpr const char* kFull = "disk: no space left on device";

TEST_F(DiskFault, BlocksWaitInMemoryInOrderAndReachTheQueueAtTheNextBlockEnd) {
  begin();
  go_offline();
  disk_.full = true;
  seal();
  seal();
  EXPECT_TRUE(queued_seqs().empty());
  EXPECT_EQ(sync_engine().held().count(), 2u);
  EXPECT_EQ(sync_engine().queue_count(), 2u);
  EXPECT_EQ(last_state()["lastError"], kFull);
  EXPECT_EQ(last_state()["pending"], 2);
  // One notice for the fault, not one per block.
  ASSERT_EQ(app_->notices().size(), 1u);
  EXPECT_EQ(app_->notices()[0].first, "Tracked time is waiting to be saved");
  EXPECT_NE(app_->notices()[0].second.find("no space left on device"), std::string::npos);

  disk_.full = false;
  const std::string third = seal();
  EXPECT_EQ(queued_seqs(), (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(sync_engine().held().count(), 0u);
  // Each kept block kept its screenshot and usage.
  for (uint32_t seq : {0u, 1u}) {
    const json f = json::parse(
        *util::read_file(dir_ / record::block_file_name(record::block_base(sid_, seq))));
    ASSERT_EQ(f["shots"].size(), 1u) << seq;
    EXPECT_EQ(*util::read_file(dir_ / f["shots"][0]["file"].get<std::string>()),
              test::webp_bytes("s" + std::to_string(seq)));
    EXPECT_EQ(f["appUsage"][0]["seconds"], 30);
  }
  // The chain head that could not be written meanwhile is where the chain stands.
  const auto head = record::read_chain_head(dir_, sid_);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->seq, 3u);
  EXPECT_EQ(head->prev_hash, third);
  // The disk is fine again; what is left is the service being away.
  EXPECT_EQ(last_state()["lastError"], "offline");
  EXPECT_EQ(app_->notices().size(), 1u);

  go_online();
  pass();
  EXPECT_EQ(posted_seqs(), (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_TRUE(queued_seqs().empty());
  EXPECT_TRUE(chain_whole());
  EXPECT_EQ(last_state()["lastError"], nullptr);
}

TEST_F(DiskFault, AReachableServiceTakesKeptBlocksDirectlyOnceEachInOrder) {
  begin();
  disk_.full = true;
  go_offline();
  seal();
  seal();
  go_online();
  seal();  // posts the two kept blocks first, then itself
  EXPECT_EQ(posted_seqs(), (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(service().bodies_of("POST", "/screenshots/confirm").size(), 3u);
  EXPECT_EQ(service().bodies_of("POST", "/sync/app-usage").size(), 3u);
  EXPECT_EQ(sync_engine().held().count(), 0u);
  EXPECT_TRUE(chain_whole());
  // Nothing waits, but the disk still takes nothing: the fault stays shown, without a second
  // notice, until a write goes through.
  EXPECT_EQ(last_state()["lastError"], kFull);
  EXPECT_EQ(last_state()["pending"], 0);
  pass();
  EXPECT_EQ(posted_seqs().size(), 3u);
  EXPECT_EQ(app_->notices().size(), 1u);
  disk_.full = false;
  pass();
  EXPECT_EQ(last_state()["lastError"], nullptr);
  EXPECT_EQ(last_state()["online"], true);
}

TEST_F(DiskFault, AScreenshotThatFailsAfterTheBlockWasTakenIsSentAloneLater) {
  begin();
  disk_.full = true;
  service().add_fault({{"path", "/screenshots/presign"}, {"status", 503}});
  seal();
  EXPECT_EQ(posted_seqs(), (std::vector<uint32_t>{0}));
  EXPECT_EQ(sync_engine().held().count(), 1u);
  EXPECT_EQ(last_state()["lastError"], kFull);
  pass();
  // The block is not posted again: only its screenshot was owed.
  EXPECT_EQ(posted_seqs(), (std::vector<uint32_t>{0}));
  EXPECT_EQ(service().bodies_of("POST", "/screenshots/confirm").size(), 1u);
  EXPECT_EQ(sync_engine().held().count(), 0u);
}

TEST_F(DiskFault, TheFinalBlockOfAStopWaitsAndTheSyncPassSavesItWithoutAChainHead) {
  begin();
  go_offline();
  seal();
  disk_.full = true;
  core().end_capture();
  EXPECT_EQ(queued_seqs(), (std::vector<uint32_t>{0}));
  EXPECT_EQ(sync_engine().held().count(), 1u);
  EXPECT_EQ(last_state()["pending"], 2);
  EXPECT_EQ(last_state()["lastError"], kFull);

  pass();  // still full: nothing changes, nothing is lost
  EXPECT_EQ(sync_engine().held().count(), 1u);
  disk_.full = false;
  pass();
  EXPECT_EQ(queued_seqs(), (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(sync_engine().held().count(), 0u);
  // The session ended: its chain head stays gone.
  EXPECT_FALSE(fs::exists(dir_ / record::chain_file_name(sid_)));
  EXPECT_NE(last_state()["lastError"], kFull);

  go_online();
  pass();
  EXPECT_EQ(posted_seqs(), (std::vector<uint32_t>{0, 1}));
  EXPECT_TRUE(chain_whole());
}

// What happens to kept blocks when the application exits: they are written when the disk takes
// them, and never sent (exit is not held back by the network).
TEST_F(DiskFault, ExitSavesWhatIsKeptWithoutARequest) {
  struct Case {
    const char* name;
    bool disk_back;
    bool service_back;
    std::vector<uint32_t> queued;
    uint32_t held;
  };
  const Case cases[] = {
      {"disk back, service away: written", true, false, {0, 1, 2}, 0},
      {"disk full, service back: not sent", false, true, {}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    renew_core();
    sid_ = sid_ + "-exit";
    service().start_session(user_, sid_, "2025-03-04T05:00:00.000Z");
    service().clear_requests();
    disk_.full = false;
    begin();
    go_offline();
    disk_.full = true;
    seal();
    seal();
    // Stopping by quitting: the final block is sealed at exit too.
    disk_.full = !c.disk_back;
    if (c.service_back) go_online();
    core().shutdown();
    EXPECT_EQ(queued_seqs(), c.queued);
    EXPECT_TRUE(posted_seqs().empty());
    EXPECT_EQ(sync_engine().held().count(), c.held);
  }
}

TEST_F(DiskFault, AQueueDirectoryThatCannotBeMadeIsReportedAndTrackingGoesOn) {
  disk_.full = true;
  disk_.error = "Read-only file system";
  begin();
  EXPECT_EQ(last_state()["lastError"], "disk: read-only file system");
  EXPECT_EQ(last_state()["lastErrorKind"], "disk");
  EXPECT_EQ(last_state()["lastErrorCause"], "read-only file system");
  ASSERT_EQ(app_->notices().size(), 1u);
  go_offline();
  seal();
  EXPECT_EQ(sync_engine().held().count(), 1u);
  EXPECT_EQ(app_->notices().size(), 1u);
  disk_.full = false;
  pass();
  EXPECT_EQ(queued_seqs(), (std::vector<uint32_t>{0}));
  // What is left is the service being away.
  EXPECT_TRUE(last_state()["lastError"].get<std::string>().starts_with("network: "));
}

TEST_F(DiskFault, ManualFlushSavesKeptBlocksAndCountsThem) {
  begin();
  go_offline();
  disk_.full = true;
  seal();
  EXPECT_EQ(core().flush_now({.backend = test::dev_origin(), .token = user_.token}),
            2u);  // with the final block
  disk_.full = false;
  go_online();
  EXPECT_EQ(core().flush_now({.backend = test::dev_origin(), .token = user_.token}), 0u);
  EXPECT_EQ(posted_seqs(), (std::vector<uint32_t>{0, 1}));
  EXPECT_TRUE(chain_whole());
}

TEST_F(DiskFault, AKeptBlockOnItsWayToTheQueueIsNotOvertakenByADirectPost) {
  begin();
  go_offline();
  disk_.full = true;
  seal();
  seal();
  seal();
  go_online();
  // A sync pass tries to save the oldest kept block while the block-close path delivers a block
  // that the disk did not take either, which posts the kept ones.
  record::SealedBlock closing;
  closing.auth = {.backend = test::dev_origin(), .token = user_.token};
  closing.session_id = sid_;
  closing.seq = 3;
  closing.queue_dir = dir_;
  std::vector<uint32_t> posted_meanwhile;
  bool once = false;
  disk_.while_refusing = [&](const fs::path& path) {
    if (once || path.filename() == record::chain_file_name(sid_)) return;
    once = true;
    sync_engine().deliver(closing, record::QueuedBlock{});
    posted_meanwhile = posted_seqs();
  };
  pass();
  disk_.while_refusing = nullptr;
  ASSERT_TRUE(once);
  EXPECT_EQ(posted_meanwhile, (std::vector<uint32_t>{}));
  pass();
  EXPECT_EQ(posted_seqs(), (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(sync_engine().held().count(), 0u);
  EXPECT_TRUE(chain_whole());
}

TEST(DiskErrorText, LowerCaseSystemText) {
  const std::pair<const char*, const char*> cases[] = {
      {"No space left on device", "disk: no space left on device"},
      {"Read-only file system", "disk: read-only file system"},
      {"Permission denied", "disk: permission denied"},
  };
  for (const auto& [os, text] : cases) EXPECT_EQ(error_text(disk_error(os)), text);
}

}  // namespace
}  // namespace kelv::sync
