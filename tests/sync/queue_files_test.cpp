// The files the sync engine reads and keeps: only plain files of the names it writes are read,
// sent, moved or deleted; a block the service refuses is kept a week beside the queue; local
// screenshot copies are kept a week. Real files (links, named pipes, directories) and the
// reference service over real HTTP.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "record/queue_file.h"
#include "support/queued_blocks.h"
#include "support/sync_fixture.h"
#include "sync/queue_files.h"
#include "sync/retention.h"

namespace kelv::sync {
namespace {

using test::json;
namespace fs = std::filesystem;

constexpr int64_t kDay = 86400;

TEST(QueueNames, ScreenshotsOfABlockCarryItsOwnName) {
  const struct {
    const char* shot;
    const char* block;
    bool ok;
  } cases[] = {
      {"shot-s-4-0.webp", "block-s-4.json", true},
      {"shot-s-4-12.webp", "block-s-4.json", true},
      {"shot-a-b-c-4-1.webp", "block-a-b-c-4.json", true},  // a session id with "-"
      {"shot-s-4.1-0.webp", "block-s-4.1.json", true},      // a second block at one position
      {"shot-s-5-0.webp", "block-s-4.json", false},         // another block's screenshot
      {"shot-t-4-0.webp", "block-s-4.json", false},
      {"shot-s-4.1-0.webp", "block-s-4.json", false},
      {"block-s-3.json", "block-s-4.json", false},  // another block file
      {"chain-s.json", "block-s-4.json", false},    // a chain head
      {"shot-s-4-.webp", "block-s-4.json", false},
      {"shot-s-4-x.webp", "block-s-4.json", false},
      {"shot-s-4-0.png", "block-s-4.json", false},
      {"shot-s-4-00000000001.webp", "block-s-4.json", false},  // no index has eleven digits
      {"shot-s-4-0.webp/x", "block-s-4.json", false},
      {"../shot-s-4-0.webp", "block-s-4.json", false},
      {"shot-..-4-0.webp", "block-..-4.json", false},
      {"shot-a/b-4-0.webp", "block-a/b-4.json", false},
      {"shot--0.webp", "block-.json", false},
      {"", "block-s-4.json", false},
      {"shot-s-4-0.webp", "block-s-4.json.bak", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(record::is_shot_of_block(c.shot, c.block), c.ok) << c.shot << " of " << c.block;
}

TEST(QueueNames, LocalCopiesNamedAsTheCaptureNamesThem) {
  const struct {
    const char* name;
    std::optional<int64_t> ms;
  } cases[] = {
      {"sess-1741064767000-m0.webp", 1741064767000},
      {"a-b-c-d-1741064767123-m12.webp", 1741064767123},  // a session id with "-"
      {"1741064767000-m0.webp", std::nullopt},            // no session id
      {"s-1741064767000-0.webp", std::nullopt},
      {"s-1741064767000-m.webp", std::nullopt},
      {"s-1741064767000-mm1.webp", std::nullopt},
      {"s--5-m1.webp", 5},  // read from the right: session id "s-"
      {"s-+5-m1.webp", std::nullopt},
      {"s-17410647x-m1.webp", std::nullopt},
      {"s-99999999999999999999-m1.webp", std::nullopt},  // beyond 64 bits
      {"s-1741064767000-m0.png", std::nullopt},
      {"notes.txt", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(local_shot_millis(c.name), c.ms) << c.name;
}

// A queue directory with one of each kind of entry a reader may meet.
class QueueRead : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path() / "queue";
    fs::create_directories(dir_);
    test::put_file(tmp_.path() / "outside.json", "{\"outside\":true}");
    test::put_file(dir_ / "plain.json", "{\"seq\":1}");
    fs::create_symlink(tmp_.path() / "outside.json", dir_ / "link.json");
    ASSERT_EQ(::mkfifo((dir_ / "pipe.json").c_str(), 0600), 0);
    fs::create_directories(dir_ / "dir.json");
    test::put_file(dir_ / "big.json", std::string(2000, 'x'));
  }
  test::TempDir tmp_;
  fs::path dir_;
};

TEST_F(QueueRead, OnlyPlainFilesAreReadAndNoneIsWaitedOn) {
  const struct {
    const char* name;
    size_t limit;
    std::optional<std::string> content;
  } cases[] = {
      {"plain.json", record::kMaxQueueFileBytes, "{\"seq\":1}"},
      {"link.json", record::kMaxQueueFileBytes, std::nullopt},
      {"pipe.json", record::kMaxQueueFileBytes, std::nullopt},  // a reader would wait for ever
      {"dir.json", record::kMaxQueueFileBytes, std::nullopt},
      {"missing.json", record::kMaxQueueFileBytes, std::nullopt},
      {"big.json", 2000, std::string(2000, 'x')},
      {"big.json", 1999, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto r = record::read_queue_file(dir_ / c.name, c.limit);
    EXPECT_EQ(r.has_value(), c.content.has_value()) << c.name;
    if (r && c.content) {
      EXPECT_EQ(*r, *c.content) << c.name;
    }
    EXPECT_EQ(record::is_plain_file(dir_ / c.name),
              std::string(c.name) == "plain.json" || std::string(c.name) == "big.json")
        << c.name;
  }
}

class KeptFiles : public test::SyncFixture {
 protected:
  void SetUp() override {
    SyncFixture::SetUp();
    user_ = sign_in();
    static int n = 0;
    sid_ = "kept-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
    service().start_session(user_, sid_, "2025-01-01T10:00:00.000Z");
    dir_ = queue_dir();
    rejected_ = dir_.parent_path() / "rejected";
    shots_ = dir_.parent_path() / "shots";
    fs::create_directories(dir_);
    service().clear_requests();
  }
  std::expected<void, std::string> flush() {
    return test::as_text(
        sync_engine().flush_dir(dir_, {.backend = test::dev_origin(), .token = user_.token},
                                std::chrono::seconds(20), false));
  }
  size_t activity_posts() const { return service().bodies_of("POST", "/sync/activity").size(); }
  size_t count(const std::string& method, const std::string& path_prefix) const {
    size_t n = 0;
    for (auto& r : service().requests())
      if (r.value("method", "") == method && r.value("path", "").rfind(path_prefix, 0) == 0) ++n;
    return n;
  }
  // Block `seq` of this test's session with `shots` screenshots, which the service refuses
  // (its hash does not check out).
  test::QueuedBlock refused_block(uint32_t seq, int shots) {
    auto q = test::queue_block_file(dir_, sid_, seq, shots);
    const fs::path file = dir_ / record::block_file_name(record::block_base(sid_, seq));
    auto content = json::parse(*util::read_file(file));
    content["block"]["hash"] = "not-a-hash";
    test::queue_raw_block(dir_, file.filename().string(), content);
    return q;
  }
  fs::path tmp_outside() const { return dir_.parent_path() / "outside.txt"; }
  void set_mtime(const fs::path& p, int64_t secs) {
    timespec t[2] = {{secs, 0}, {secs, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW), 0);
  }

  test::DevService::User user_;
  std::string sid_;
  fs::path dir_, rejected_, shots_;
};

TEST_F(KeptFiles, RefusedBlockIsKeptAWeekBesideTheQueueAndNeverPostedAgain) {
  const auto q = refused_block(3, 2);
  const std::string block = record::block_file_name(record::block_base(sid_, 3));
  const std::string text = *util::read_file(dir_ / block);
  ASSERT_TRUE(flush().has_value());
  EXPECT_EQ(activity_posts(), 1u);

  // Out of the queue with its screenshots, exactly as it was, and no longer counted.
  EXPECT_EQ(test::file_names(dir_), std::vector<std::string>{});
  EXPECT_EQ(test::file_names(rejected_),
            (std::vector<std::string>{block, q.shot_files[0], q.shot_files[1]}));
  EXPECT_EQ(*util::read_file(rejected_ / block), text);
  EXPECT_EQ(sync_engine().queue_count(), 0u);

  // Never posted again, by a flush or by the loop.
  service().clear_requests();
  ASSERT_TRUE(flush().has_value());
  sync_engine().sync_pass();
  EXPECT_EQ(activity_posts(), 0u);

  // The same block refused again later does not replace the one kept before.
  refused_block(3, 0);
  ASSERT_TRUE(flush().has_value());
  EXPECT_TRUE(fs::exists(rejected_ / block));
  EXPECT_TRUE(fs::exists(rejected_ / (block + ".1")));

  // Kept for a week from the moment it was set aside, on the engine's clock: still there after
  // six days, gone after eight (the loop sweeps again once a day).
  clock_.advance_secs(6 * kDay);
  sync_engine().sync_pass();
  EXPECT_EQ(test::file_names(rejected_).size(), 4u);
  clock_.advance_secs(2 * kDay);
  sync_engine().sync_pass();
  EXPECT_EQ(test::file_names(rejected_), std::vector<std::string>{});
}

TEST_F(KeptFiles, RejectedFolderSweepTouchesOnlyOldPlainFilesOfOurNames) {
  fs::create_directories(rejected_);
  const int64_t now = clock_.wall_secs();
  test::put_file(tmp_outside(), "keep me");
  const struct {
    const char* name;
    int64_t mtime;
    bool kept;
  } files[] = {
      {"block-a-1.json", now - 7 * kDay, true},   {"block-a-2.json", now - 7 * kDay - 1, false},
      {"shot-a-2-0.webp", now - 8 * kDay, false}, {"block-a-3.json.1", now - 8 * kDay, false},
      {"block-a-4.json", now + 30 * kDay, true},  // the clock was set back: kept a week from now
      {"notes.txt", now - 30 * kDay, true},
  };
  for (const auto& f : files) {
    test::put_file(rejected_ / f.name, "x");
    set_mtime(rejected_ / f.name, f.mtime);
  }
  fs::create_symlink(tmp_outside(), rejected_ / "block-link-1.json");
  set_mtime(rejected_ / "block-link-1.json", now - 30 * kDay);
  // Blocks refused from the legacy queue are kept beside it, and swept the same way.
  const fs::path legacy_rejected = app_->root() / "rejected";
  test::put_file(legacy_rejected / "block-l-1.json", "x");
  set_mtime(legacy_rejected / "block-l-1.json", now - 8 * kDay);
  test::put_file(legacy_rejected / "block-l-2.json", "x");

  sync_engine().sync_pass();
  for (const auto& f : files) EXPECT_EQ(fs::exists(rejected_ / f.name), f.kept) << f.name;
  EXPECT_EQ(test::file_names(legacy_rejected), std::vector<std::string>{"block-l-2.json"});
  EXPECT_TRUE(fs::is_symlink(rejected_ / "block-link-1.json"));
  EXPECT_EQ(*util::read_file(tmp_outside()), "keep me");

  clock_.advance_secs(7 * kDay + 1);
  sync_engine().sync_pass();
  EXPECT_FALSE(fs::exists(rejected_ / "block-a-4.json"));
}

TEST_F(KeptFiles, LocalCopiesAreKeptAWeekFromTheirCapture) {
  const int64_t now_ms = clock_.wall_secs() * 1000;
  const auto name = [&](int64_t age_ms, int monitor = 0) {
    return sid_ + "-" + std::to_string(now_ms - age_ms) + "-m" + std::to_string(monitor) + ".webp";
  };
  const struct {
    std::string name;
    bool kept;
  } files[] = {
      {name(6 * kDay * 1000), true},
      {name(7 * kDay * 1000), true},
      {name(7 * kDay * 1000 + 1), false},
      {name(8 * kDay * 1000, 1), false},
      {name(-kDay * 1000), true},     // taken "later": the clock was set back
      {"notes-1000-x.webp", true},    // not a name the capture writes
      {"s-1000-m0.webp.part", true},  // nor this
      {"1000-m0.webp", true},         // nor this (no session)
      {"s-1000-mm0.webp", true},      // nor this
  };
  for (const auto& f : files) {
    test::put_file(shots_ / f.name, test::webp_bytes(f.name));
    // Written when taken, as the capture writes them; a name the capture does not write is kept
    // however old it is.
    const auto ms = local_shot_millis(f.name);
    set_mtime(shots_ / f.name, ms ? *ms / 1000 : clock_.wall_secs() - 30 * kDay);
  }
  // A link and a directory of the same form are left alone too.
  const std::string link = name(30 * kDay * 1000, 2), sub = name(30 * kDay * 1000, 3);
  test::put_file(tmp_outside(), "keep me");
  fs::create_symlink(tmp_outside(), shots_ / link);
  fs::create_directories(shots_ / sub);

  sync_engine().sync_pass();
  for (const auto& f : files) EXPECT_EQ(fs::exists(shots_ / f.name), f.kept) << f.name;
  EXPECT_TRUE(fs::is_symlink(shots_ / link));
  EXPECT_TRUE(fs::is_directory(shots_ / sub));
  EXPECT_EQ(*util::read_file(tmp_outside()), "keep me");

  // What the page lists is what is left: our three and the two foreign names the list reads as
  // screenshots; the link and the directory are never read.
  EXPECT_EQ(core().local_shots().size(), 5u);

  // Once a day the loop sweeps again: the six-day-old copy goes two days later.
  clock_.advance_secs(2 * kDay);
  sync_engine().sync_pass();
  EXPECT_FALSE(fs::exists(shots_ / files[0].name));
  EXPECT_TRUE(fs::exists(shots_ / files[4].name));
}

TEST_F(KeptFiles, OnlyTheBlocksOwnPlainScreenshotsAreReadSentMovedOrDeleted) {
  // Files a crafted block names: another block file, a chain head, another block's screenshot, a
  // link to a file elsewhere and a named pipe, each in a name of the block's own form where the
  // form allows it.
  const fs::path outside = dir_.parent_path() / "outside.webp";
  test::put_file(outside, test::webp_bytes("outside"));
  const std::string base = record::block_base(sid_, 5);
  const std::string link = record::shot_file_name(base, 7), pipe = record::shot_file_name(base, 8);
  const std::string dir_shot = record::shot_file_name(base, 9);
  for (const char* status : {"accepted", "refused"}) {
    SCOPED_TRACE(status);
    const bool refused = std::string(status) == "refused";
    const auto other = test::queue_block_file(dir_, sid_, 9, 1);
    test::put_file(dir_ / ("chain-" + sid_ + ".json"), "{\"seq\":10,\"prev_hash\":\"x\"}");
    fs::remove(dir_ / link);
    fs::create_symlink(outside, dir_ / link);
    fs::remove(dir_ / pipe);
    ASSERT_EQ(::mkfifo((dir_ / pipe).c_str(), 0600), 0);
    fs::create_directories(dir_ / dir_shot);

    auto q = refused ? refused_block(5, 1) : test::queue_block_file(dir_, sid_, 5, 1);
    const fs::path file = dir_ / record::block_file_name(base);
    auto content = json::parse(*util::read_file(file));
    for (const std::string& bad : {std::string("block-hold.tmp"), "chain-" + sid_ + ".json",
                                   other.shot_files[0], link, pipe, dir_shot})
      content["shots"].push_back({{"file", bad}, {"monitorIndex", 0}, {"takenAt", "x"}});
    test::queue_raw_block(dir_, file.filename().string(), content);
    // Keep the other block out of this flush: it must stay queued untouched.
    fs::rename(dir_ / record::block_file_name(record::block_base(sid_, 9)),
               dir_ / "block-hold.tmp");
    service().clear_requests();

    ASSERT_TRUE(flush().has_value());
    ASSERT_TRUE(fs::exists(dir_ / "block-hold.tmp"));
    fs::rename(dir_ / "block-hold.tmp",
               dir_ / record::block_file_name(record::block_base(sid_, 9)));
    EXPECT_EQ(count("PUT", "/uploads/"), refused ? 0u : 1u);  // its own screenshot only
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::exists(dir_ / ("chain-" + sid_ + ".json")));
    EXPECT_TRUE(fs::exists(dir_ / other.shot_files[0]));
    EXPECT_TRUE(fs::is_symlink(dir_ / link));
    EXPECT_TRUE(fs::is_fifo(dir_ / pipe));
    EXPECT_TRUE(fs::is_directory(dir_ / dir_shot));
    EXPECT_EQ(*util::read_file(outside), test::webp_bytes("outside"));
    if (refused) {
      EXPECT_EQ(test::file_names(rejected_),
                (std::vector<std::string>{record::block_file_name(base), q.shot_files[0]}));
    }
    EXPECT_FALSE(fs::exists(dir_ / q.shot_files[0]));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
}

TEST_F(KeptFiles, BlockFilesThatAreNotPlainFilesAreSkippedAndLeftInPlace) {
  // A valid block elsewhere, linked into the queue; a pipe and a directory of block names.
  const fs::path elsewhere = dir_.parent_path() / "elsewhere";
  const auto real = test::queue_block_file(elsewhere, sid_, 1, 1);
  const std::string linked = record::block_file_name(record::block_base(sid_, 1));
  fs::create_symlink(elsewhere / linked, dir_ / linked);
  ASSERT_EQ(::mkfifo((dir_ / "block-pipe-2.json").c_str(), 0600), 0);
  fs::create_directories(dir_ / "block-dir-3.json");
  test::queue_block_file(dir_, sid_, 4);

  ASSERT_TRUE(flush().has_value());
  // Only the plain block went out; the rest stay as they were, the link's target untouched.
  const auto posts = service().bodies_of("POST", "/sync/activity");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["block"]["sequenceNo"], 4);
  EXPECT_TRUE(fs::is_symlink(dir_ / linked));
  EXPECT_TRUE(fs::is_fifo(dir_ / "block-pipe-2.json"));
  EXPECT_TRUE(fs::is_directory(dir_ / "block-dir-3.json"));
  EXPECT_TRUE(fs::exists(elsewhere / linked));
  EXPECT_TRUE(fs::exists(elsewhere / real.shot_files[0]));

  // The sweep and the page's screenshot list read past them too.
  test::put_file(shots_ / (sid_ + "-1000-m0.webp"), test::webp_bytes("local"));
  sync_engine().sync_pass();
  (void)core().local_shots();
  EXPECT_TRUE(fs::is_fifo(dir_ / "block-pipe-2.json"));
}

}  // namespace
}  // namespace kelv::sync
