// A second place before memory: when the account's queue does not take a sealed block, a spare
// queue on another file system of the member's own does, and gives its blocks back to the queue
// once that takes writes again, delivered once each in one unbroken chain. Only when neither
// place takes a block does it wait in memory, its screenshots within a bound; time that is still
// unsaved at exit is told once, without a request. The writer fails on demand here; one case
// uses the real file systems of /dev/shm and the temporary directory.
#include <gtest/gtest.h>

#include <sys/stat.h>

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

constexpr const char* kFull = "disk: no space left on device";

class SparePlace : public test::SyncFixture {
 protected:
  void SetUp() override {
    SyncFixture::SetUp();
    disk_.spare = spare_tmp_.path();
    parts_.queue_writer = &disk_;
    parts_.spare_roots = {spare_root_};
    renew_core();
    user_ = sign_in();
    static int n = 0;
    sid_ = "spare-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
    service().start_session(user_, sid_, "2025-03-04T05:00:00.000Z");
    service().clear_requests();
  }

  void begin() {
    capture::BeginArgs a;
    a.auth = {.backend = test::dev_origin(), .token = user_.token};
    a.session_id = sid_;
    a.screenshots_per_block = 2;
    a.idle_minutes = 5;
    ASSERT_TRUE(core().begin_capture(a).has_value());
    dir_ = queue_dir();
  }
  // Seals one ten-minute block with a key press, a screenshot of `shot_bytes` and some usage;
  // answers its hash.
  std::string seal(size_t shot_bytes = 8) {
    {
      auto locked = probe().capture();
      auto& c = *locked;
      c.keyboard_secs.insert(c.block_start_ns / 1000000000 + 3);
      std::string tag(shot_bytes, static_cast<char>('a' + c.seq % 26));
      c.pending_shots.push_back({test::webp_bytes(tag), c.block_start_ns + 5000000000LL, 0});
      c.app_usage["editor"] += 30;
    }
    clock_.advance_secs(600);
    capture_engine().finalize_block(false);
    auto locked = probe().capture();
    return locked->prev_hash;
  }
  // The process ends without ending the capture, as when it is killed: the chain head stays.
  void crash_and_restart() {
    probe().active.store(false);
    renew_core();
    ASSERT_TRUE(sync_engine()
                    .set_sync_auth({.backend = test::dev_origin(), .token = user_.token})
                    .has_value());
  }
  fs::path spare_dir() const { return *spare_queue_dir(spare_root_, dir_); }
  void go_offline() { test::route_dev_origin_to(test::closed_port()); }
  void go_online() { service().route_dev_origin(); }
  void pass() {
    sync_engine().wake();
    sync_engine().sync_pass();
  }
  json last_state() const {
    auto ev = app_->events("kelv:sync-state");
    return ev.empty() ? json() : ev.back().payload;
  }
  // The block files of this session in `dir`, by sequence number, parsed.
  std::map<uint32_t, json> blocks_in(const fs::path& dir) const {
    std::map<uint32_t, json> out;
    for (const auto& e : list_dir(dir))
      if (is_block_file_name(e.name)) {
        const json f = json::parse(*util::read_file(e.path));
        if (f["sessionId"] == sid_) out[f["seq"].get<uint32_t>()] = f;
      }
    return out;
  }
  std::vector<uint32_t> seqs_in(const fs::path& dir) const {
    std::vector<uint32_t> out;
    for (const auto& [seq, f] : blocks_in(dir)) out.push_back(seq);
    return out;
  }
  // The blocks of this session the service was sent, in order.
  std::vector<uint32_t> posted_seqs() const {
    std::vector<uint32_t> out;
    for (auto& b : service().bodies_of("POST", "/sync/activity"))
      if (b["sessionId"] == sid_) out.push_back(b["block"]["sequenceNo"].get<uint32_t>());
    return out;
  }
  bool chain_whole() const {
    auto r = service().request("GET", "/sessions/" + sid_, std::nullopt, user_.token);
    return r.data()["tamperSuspected"] == false;
  }

  test::TempDir spare_tmp_;
  fs::path spare_root_ = spare_tmp_.path() / "state" / "com.kelv.tracker";
  test::SwitchableDisk disk_;
  test::DevService::User user_;
  std::string sid_;
  fs::path dir_;
};

TEST_F(SparePlace, BlocksTheQueueRefusesWaitInTheSpareQueueAndComeBackDeliveredOnce) {
  begin();
  go_offline();
  disk_.full = true;
  seal();
  seal();
  const std::string third = seal();
  EXPECT_EQ(sync_engine().held().count(), 0u);
  EXPECT_TRUE(seqs_in(dir_).empty());
  EXPECT_EQ(seqs_in(spare_dir()), (std::vector<uint32_t>{0, 1, 2}));
  const auto spare_head = record::read_chain_head(spare_dir(), sid_);
  ASSERT_TRUE(spare_head);
  EXPECT_EQ(spare_head->seq, 3u);
  EXPECT_EQ(spare_head->prev_hash, third);
  // Counted as waiting; the disk fault is shown, but nothing asks the member to keep the
  // program open: the time is on disk.
  EXPECT_EQ(sync_engine().queue_count(), 3u);
  EXPECT_EQ(last_state()["pending"], 3);
  EXPECT_EQ(last_state()["lastError"], kFull);
  EXPECT_EQ(last_state()["unsavedSeconds"], 0);
  EXPECT_TRUE(app_->notices().empty());
  struct stat st {};
  ASSERT_EQ(::stat(spare_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The disk takes writes again: the blocks, their screenshots and the chain head come back.
  disk_.full = false;
  pass();
  EXPECT_TRUE(seqs_in(spare_dir()).empty());
  EXPECT_TRUE(test::file_names(spare_dir()).empty());
  const auto back = blocks_in(dir_);
  ASSERT_EQ(back.size(), 3u);
  for (const auto& [seq, f] : back) {
    ASSERT_EQ(f["shots"].size(), 1u) << seq;
    EXPECT_EQ(*util::read_file(dir_ / f["shots"][0]["file"].get<std::string>()),
              test::webp_bytes(std::string(8, static_cast<char>('a' + seq))));
  }
  const auto head = record::read_chain_head(dir_, sid_);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->seq, 3u);
  seal();
  EXPECT_EQ(seqs_in(dir_), (std::vector<uint32_t>{0, 1, 2, 3}));

  go_online();
  pass();
  EXPECT_EQ(posted_seqs(), (std::vector<uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(service().bodies_of("POST", "/screenshots/confirm").size(), 4u);
  EXPECT_TRUE(seqs_in(dir_).empty());
  EXPECT_TRUE(chain_whole());
  EXPECT_EQ(last_state()["pending"], 0);
  EXPECT_EQ(last_state()["lastError"], nullptr);
}

TEST_F(SparePlace, WhileTheQueueStillRefusesTheSpareQueueIsSentOnceEach) {
  begin();
  disk_.full = true;
  go_offline();
  seal();
  go_online();
  seal();
  EXPECT_EQ(seqs_in(spare_dir()), (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(sync_engine().held().count(), 0u);
  pass();
  pass();
  EXPECT_EQ(posted_seqs(), (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(service().bodies_of("POST", "/screenshots/confirm").size(), 2u);
  EXPECT_TRUE(seqs_in(spare_dir()).empty());
  EXPECT_EQ(sync_engine().queue_count(), 0u);
  EXPECT_TRUE(chain_whole());
}

// Which places count as a second place: only one on another file system, of the member's own.
TEST_F(SparePlace, OnlyAnotherFileSystemOfTheMembersOwnTakesBlocks) {
  struct stat shm {
  }, tmp{};
  const bool shm_elsewhere = ::stat("/dev/shm", &shm) == 0 &&
                             ::stat(spare_tmp_.path().c_str(), &tmp) == 0 &&
                             shm.st_dev != tmp.st_dev;
  struct Case {
    const char* name;
    std::function<fs::path()> make_root;  // answers the spare root
    bool steer;                           // the test says which file system is which
    bool elsewhere;
    bool used;
  };
  const Case cases[] = {
      {"its own, on another file system", [&] { return spare_tmp_.path() / "a"; }, true, true,
       true},
      {"on the queue's file system", [&] { return spare_tmp_.path() / "b"; }, true, false, false},
      {"writable by others",
       [&] {
         const fs::path root = spare_tmp_.path() / "c";
         fs::create_directories(root);
         fs::permissions(root, fs::perms::all);
         return root;
       },
       true, true, false},
      {"a link to elsewhere",
       [&] {
         const fs::path target = spare_tmp_.path() / "d-target";
         fs::create_directories(target);
         fs::create_directory_symlink(target, spare_tmp_.path() / "d");
         return spare_tmp_.path() / "d";
       },
       true, true, false},
      {"real: the temporary directory, as the queue", [&] { return spare_tmp_.path() / "e"; },
       false, false, false},
  };
  const auto check = [&](const Case& c, const fs::path& root) {
    SCOPED_TRACE(c.name);
    parts_.spare_roots = {root};
    disk_.steer_file_systems = c.steer;
    disk_.spare_elsewhere = c.elsewhere;
    renew_core();
    ASSERT_TRUE(sync_engine()
                    .set_sync_auth({.backend = test::dev_origin(), .token = user_.token})
                    .has_value());
    disk_.full = false;
    sid_ = sid_ + "x";
    service().start_session(user_, sid_, "2025-03-04T05:00:00.000Z");
    begin();
    go_offline();
    const uint32_t before = sync_engine().queue_count();
    disk_.full = true;
    seal();
    const auto spare = spare_queue_dir(root, dir_);
    ASSERT_TRUE(spare);
    EXPECT_EQ(seqs_in(*spare).size(), c.used ? 1u : 0u);
    EXPECT_EQ(sync_engine().held().count(), c.used ? 0u : 1u);
    EXPECT_EQ(sync_engine().queue_count(), before + 1);
    capture_engine().end();
    disk_.full = false;
    pass();
  };
  for (const auto& c : cases) check(c, c.make_root());
  // /dev/shm is a file system of its own on most machines; the real check tells it apart.
  if (!shm_elsewhere) GTEST_SKIP() << "/dev/shm and the temporary directory share a file system";
  std::string tmpl = "/dev/shm/kelv-test-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  disk_.spare = tmpl;
  check({"real: /dev/shm", nullptr, false, false, true}, fs::path(tmpl) / "com.kelv.tracker");
  core_.reset();
  fs::remove_all(tmpl);
}

TEST_F(SparePlace, WithNeitherPlaceTakingBlocksMemoryKeepsEveryBlockAndOnlyTheNewestScreenshots) {
  begin();
  go_offline();
  disk_.full = true;
  disk_.spare_full = true;
  constexpr size_t kShot = size_t{1} << 20;
  constexpr uint32_t kBlocks = 150;
  for (uint32_t i = 0; i < kBlocks; ++i) seal(kShot);

  const size_t shot_size = test::webp_bytes(std::string(kShot, 'a')).size();
  const uint32_t kept = static_cast<uint32_t>(kHeldShotBytesMax / shot_size);
  const HeldSummary held = sync_engine().held().summary();
  EXPECT_EQ(held.blocks, kBlocks);
  EXPECT_LE(held.shot_bytes, kHeldShotBytesMax);
  EXPECT_EQ(held.seconds, kBlocks * 600u);
  const json state = last_state();
  EXPECT_EQ(state["pending"], kBlocks);
  EXPECT_EQ(state["unsavedSeconds"], kBlocks * 600);
  EXPECT_EQ(state["screenshotsDropped"], kBlocks - kept);
  // One notice, saying how much time waited when it began.
  ASSERT_EQ(app_->notices().size(), 1u);
  EXPECT_EQ(app_->notices()[0].first, "Tracked time is waiting to be saved");
  EXPECT_NE(app_->notices()[0].second.find("10 min of tracked time"), std::string::npos)
      << app_->notices()[0].second;

  // Every block record comes through; the screenshots of the oldest went first.
  disk_.full = false;
  pass();
  const auto saved = blocks_in(dir_);
  ASSERT_EQ(saved.size(), kBlocks);
  for (const auto& [seq, f] : saved)
    EXPECT_EQ(f["shots"].size(), seq < kBlocks - kept ? 0u : 1u) << seq;
  EXPECT_EQ(last_state()["unsavedSeconds"], 0);
}

// At exit nothing goes over the network; the disk is asked once more, and time that no place
// takes is told once, with how much it is.
TEST_F(SparePlace, ExitSavesToTheDiskOnlyAndTellsWhatItCouldNot) {
  struct Case {
    const char* name;
    bool spare_full;
    std::vector<uint32_t> in_spare;
    bool told;
  };
  const Case cases[] = {
      {"the spare queue takes them", false, {0, 1, 2}, false},
      {"nothing takes them", true, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    renew_core();
    ASSERT_TRUE(sync_engine()
                    .set_sync_auth({.backend = test::dev_origin(), .token = user_.token})
                    .has_value());
    sid_ = sid_ + "-exit";
    service().start_session(user_, sid_, "2025-03-04T05:00:00.000Z");
    disk_.full = false;
    disk_.spare_full = true;
    app_->clear();
    begin();
    go_offline();
    disk_.full = true;
    seal();
    seal();
    // The service is back and the spare place may be: exit still sends nothing.
    disk_.spare_full = c.spare_full;
    go_online();
    service().clear_requests();
    clock_.advance_secs(300);
    core().shutdown();
    core().shutdown();  // a second exit request tells nothing new
    EXPECT_EQ(service().requests().size(), 0u) << service().requests().dump();
    EXPECT_EQ(seqs_in(spare_dir()), c.in_spare);
    EXPECT_EQ(sync_engine().held().count(), c.told ? 3u : 0u);
    std::vector<std::string> told;
    for (const auto& [title, body] : app_->notices())
      if (title == "Tracked time could not be saved") told.push_back(body);
    if (!c.told) {
      EXPECT_TRUE(told.empty());
      continue;
    }
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("25 min of tracked time could not be saved"), std::string::npos)
        << told[0];
    EXPECT_EQ(last_state()["unsavedSeconds"], 1500);
  }
}

// A restart after blocks went to the spare queue continues the chain where it stands, whether
// the queue takes writes again by then or not.
TEST_F(SparePlace, ARestartResumesTheChainFromTheSpareQueue) {
  for (const bool disk_back : {true, false}) {
    SCOPED_TRACE(disk_back ? "the disk is back" : "the disk is still full");
    renew_core();
    ASSERT_TRUE(sync_engine()
                    .set_sync_auth({.backend = test::dev_origin(), .token = user_.token})
                    .has_value());
    sid_ = sid_ + "-r";
    service().start_session(user_, sid_, "2025-03-04T05:00:00.000Z");
    service().clear_requests();
    app_->clear();
    disk_.full = false;
    begin();
    go_offline();
    seal();  // block 0 in the queue
    disk_.full = true;
    seal();
    const std::string last = seal();  // blocks 1 and 2 in the spare queue
    ASSERT_EQ(seqs_in(spare_dir()), (std::vector<uint32_t>{1, 2}));

    crash_and_restart();
    disk_.full = !disk_back;
    begin();
    if (disk_back) {
      // Drained before the capture began, so it resumed from the queue's own chain head.
      const auto resumed = app_->events("kelv:chain-resumed");
      ASSERT_FALSE(resumed.empty());
      EXPECT_EQ(resumed.back().payload["sequenceNo"], 3);
    }
    seal();
    {
      auto locked = probe().capture();
      EXPECT_EQ(locked->seq, 4u);
    }
    const auto all = [&] {
      auto m = blocks_in(dir_);
      m.merge(blocks_in(spare_dir()));
      return m;
    }();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all.at(3)["block"]["prevHash"], last);

    disk_.full = false;
    go_online();
    pass();
    EXPECT_EQ(posted_seqs(), (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_TRUE(chain_whole());
  }
}

// A crash in the middle of moving a block back leaves it whole in the queue and in the spare
// queue; it is delivered once, whether the queue takes writes by then or not.
TEST_F(SparePlace, ABlockACrashLeftInBothPlacesIsDeliveredOnce) {
  for (const bool disk_back : {true, false}) {
    SCOPED_TRACE(disk_back ? "the disk is back" : "the disk is still full");
    renew_core();
    ASSERT_TRUE(sync_engine()
                    .set_sync_auth({.backend = test::dev_origin(), .token = user_.token})
                    .has_value());
    sid_ = sid_ + "-c";
    service().start_session(user_, sid_, "2025-03-04T05:00:00.000Z");
    service().clear_requests();
    disk_.full = false;
    begin();
    go_offline();
    disk_.full = true;
    seal();
    seal();
    // The move of block 0 wrote the queue's copy, then the process died.
    ASSERT_EQ(seqs_in(spare_dir()), (std::vector<uint32_t>{0, 1}));
    const auto b0 = blocks_in(spare_dir()).at(0);
    const std::string shot = b0["shots"][0]["file"];
    test::put_file(dir_ / shot, *util::read_file(spare_dir() / shot));
    test::put_file(dir_ / record::block_file_name(record::block_base(sid_, 0)), b0.dump());

    crash_and_restart();
    disk_.full = !disk_back;
    go_online();
    pass();
    EXPECT_EQ(posted_seqs(), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(service().bodies_of("POST", "/screenshots/confirm").size(), 2u);
    EXPECT_EQ(sync_engine().queue_count(), 0u);
    EXPECT_TRUE(chain_whole());
  }
}

TEST(DurationWords, AsTheMemberReadsThem) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "less than a minute"},
      {59, "less than a minute"},
      {60, "1 min"},
      {2700, "45 min"},
      {3600, "1 h"},
      {4800, "1 h 20 min"},
      {7259, "2 h"},
      {90061, "25 h 1 min"},
  };
  for (const auto& [secs, words] : cases) EXPECT_EQ(duration_words(secs), words) << secs;
}

}  // namespace
}  // namespace kelv::sync
