// Tracking through a real disk fault: the data directory is a small file system of its own,
// which the test fills until writes fail (or turns read-only) while blocks are sealed with the
// service away; then it frees the disk and brings the service back. Every block reaches the
// service, in one unbroken chain. Mounting needs root and a mount namespace; elsewhere the test
// is skipped with the reason.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/queued_blocks.h"
#include "support/sync_fixture.h"
#include "sync/keep.h"
#include "sync/queue_files.h"

namespace kelv::sync {
namespace {

using test::json;
namespace fs = std::filesystem;

// A private mount namespace for this process, so the small file system is seen by nobody else
// and goes away with the process. Answers why not, when it cannot be had.
std::optional<std::string> private_mounts() {
  if (::geteuid() != 0) return "mounting a small file system needs root";
  if (::unshare(CLONE_NEWNS) != 0) return std::string("no mount namespace: ") + strerror(errno);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("mounts cannot be made private: ") + strerror(errno);
  return std::nullopt;
}

// Writes zeros into `file` until the file system refuses; answers the error.
int fill(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  const std::string chunk(4096, '\0');
  int err = 0;
  for (;;) {
    if (::write(fd, chunk.data(), chunk.size()) < 0) {
      err = errno;
      break;
    }
  }
  ::close(fd);
  return err;
}

class FullDisk : public test::SyncFixture {
 protected:
  void TearDown() override {
    core_.reset();
    if (mounted_) ::umount2(app_->root().c_str(), MNT_DETACH);
    SyncFixture::TearDown();
  }

  // Begins session `sid`, with the service away.
  void begin(const std::string& sid) {
    service().start_session(user_, sid, "2025-03-04T05:00:00.000Z");
    capture::BeginArgs a;
    a.auth = {.backend = test::dev_origin(), .token = user_.token};
    a.session_id = sid;
    a.screenshots_per_block = 2;
    a.idle_minutes = 5;
    ASSERT_TRUE(core().begin_capture(a).has_value());
    test::route_dev_origin_to(test::closed_port());
  }
  // Seals a ten-minute block with a key press and a screenshot of a realistic size.
  void seal() {
    {
      auto locked = probe().capture();
      auto& cap = *locked;
      cap.keyboard_secs.insert(cap.block_start_ns / 1000000000 + 2);
      cap.pending_shots.push_back(
          {test::webp_bytes(std::string(20000, 'a' + cap.seq % 26)), cap.block_start_ns, 0});
    }
    clock_.advance_secs(600);
    capture_engine().finalize_block(false);
  }

  test::DevService::User user_;
  bool mounted_ = false;
};

TEST_F(FullDisk, TrackedTimeOutlivesAFullOrReadOnlyDataDirectory) {
  if (auto why = private_mounts()) GTEST_SKIP() << *why;
  const fs::path root = app_->root();
  fs::create_directories(root);
  ASSERT_EQ(::mount("kelv-test", root.c_str(), "tmpfs", 0, "size=256k,mode=0700"), 0)
      << strerror(errno);
  mounted_ = true;
  renew_core();  // the engines see the new file system from the start
  user_ = sign_in();
  const fs::path filler = root / "filler";

  struct Case {
    const char* name;
    const char* error;                 // lastError while the fault lasts
    std::function<void()> make_fault;  // fails writes from now on
    std::function<void()> mend;
  };
  const Case cases[] = {
      {"full", "disk: no space left on device", [&] { EXPECT_EQ(fill(filler), ENOSPC); },
       [&] { fs::remove(filler); }},
      {"read-only", "disk: read-only file system",
       [&] {
         ASSERT_EQ(::mount(nullptr, root.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
             << strerror(errno);
       },
       [&] {
         ASSERT_EQ(::mount(nullptr, root.c_str(), nullptr, MS_REMOUNT, "size=256k"), 0)
             << strerror(errno);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sid = std::string("full-disk-") + c.name + "-" + std::to_string(::getpid());
    service().start_session(user_, sid, "2025-03-04T05:00:00.000Z");
    service().clear_requests();
    app_->clear();
    capture::BeginArgs a;
    a.auth = {.backend = test::dev_origin(), .token = user_.token};
    a.session_id = sid;
    a.screenshots_per_block = 2;
    a.idle_minutes = 5;
    ASSERT_TRUE(core().begin_capture(a).has_value());
    const fs::path dir = queue_dir();
    test::route_dev_origin_to(test::closed_port());

    const auto seal = [&](bool final) {
      {
        auto locked = probe().capture();
        auto& cap = *locked;
        cap.keyboard_secs.insert(cap.block_start_ns / 1000000000 + 2);
        // A screenshot of a realistic size, so the full disk refuses it.
        cap.pending_shots.push_back(
            {test::webp_bytes(std::string(20000, 'a' + cap.seq % 26)), cap.block_start_ns, 0});
        cap.app_usage["editor"] += 20;
      }
      clock_.advance_secs(600);
      if (final)
        core().end_capture();
      else
        capture_engine().finalize_block(false);
    };

    seal(false);  // block 0 reaches the queue before the fault
    EXPECT_EQ(count_blocks(dir), 1u);
    c.make_fault();
    for (int i = 0; i < 3; ++i) {
      seal(false);
      sync_engine().wake();
      sync_engine().sync_pass();
    }
    seal(true);  // the member stops while the disk still takes nothing
    EXPECT_EQ(count_blocks(dir), 1u);
    EXPECT_EQ(sync_engine().held().count(), 4u);
    const auto states = app_->events("kelv:sync-state");
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back().payload["lastError"], c.error);
    EXPECT_EQ(states.back().payload["pending"], 5);
    EXPECT_EQ(app_->notices().size(), 1u);

    c.mend();
    service().route_dev_origin();
    sync_engine().wake();
    sync_engine().sync_pass();

    EXPECT_EQ(sync_engine().held().count(), 0u);
    EXPECT_EQ(count_blocks(dir), 0u);
    std::vector<uint32_t> seqs;
    for (auto& b : service().bodies_of("POST", "/sync/activity"))
      seqs.push_back(b["block"]["sequenceNo"].get<uint32_t>());
    EXPECT_EQ(seqs, (std::vector<uint32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(service().bodies_of("POST", "/screenshots/confirm").size(), 5u);
    auto s = service().request("GET", "/sessions/" + sid, std::nullopt, user_.token);
    EXPECT_EQ(s.data()["tamperSuspected"], false) << s.body;
    const auto after = app_->events("kelv:sync-state");
    EXPECT_EQ(after.back().payload["lastError"], nullptr);
    EXPECT_EQ(after.back().payload["pending"], 0);
  }
}

// With a spare place on another file system (/dev/shm, a memory file system of its own), the
// blocks the full data directory refuses wait there instead of in memory, and come back when
// the disk has room.
TEST_F(FullDisk, BlocksTheFullDataDirectoryRefusesWaitOnAnotherFileSystem) {
  if (auto why = private_mounts()) GTEST_SKIP() << *why;
  std::string shm = "/dev/shm/kelv-test-XXXXXX";
  if (!::mkdtemp(shm.data())) GTEST_SKIP() << "no /dev/shm: " << strerror(errno);
  struct Gone {
    std::string dir;
    ~Gone() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } gone{shm};
  const fs::path root = app_->root();
  fs::create_directories(root);
  ASSERT_EQ(::mount("kelv-test", root.c_str(), "tmpfs", 0, "size=256k,mode=0700"), 0)
      << strerror(errno);
  mounted_ = true;
  parts_.spare_roots = {fs::path(shm) / "com.kelv.tracker"};
  renew_core();
  user_ = sign_in();
  const std::string sid = "full-disk-spare-" + std::to_string(::getpid());
  begin(sid);
  const fs::path dir = queue_dir();
  const fs::path spare = *spare_queue_dir(parts_.spare_roots[0], dir);

  seal();  // block 0 reaches the queue before the disk is full
  EXPECT_EQ(fill(root / "filler"), ENOSPC);
  seal();
  seal();
  EXPECT_EQ(count_blocks(dir), 1u);
  EXPECT_EQ(count_blocks(spare), 2u);
  EXPECT_EQ(sync_engine().held().count(), 0u);
  EXPECT_EQ(sync_engine().queue_count(), 3u);
  const auto states = app_->events("kelv:sync-state");
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back().payload["lastError"], "disk: no space left on device");
  EXPECT_EQ(states.back().payload["unsavedSeconds"], 0);
  EXPECT_TRUE(app_->notices().empty());

  fs::remove(root / "filler");
  service().route_dev_origin();
  sync_engine().wake();
  sync_engine().sync_pass();
  EXPECT_EQ(count_blocks(spare), 0u);
  EXPECT_EQ(count_blocks(dir), 0u);
  std::vector<uint32_t> seqs;
  for (auto& b : service().bodies_of("POST", "/sync/activity"))
    if (b["sessionId"] == sid) seqs.push_back(b["block"]["sequenceNo"].get<uint32_t>());
  EXPECT_EQ(seqs, (std::vector<uint32_t>{0, 1, 2}));
  auto s = service().request("GET", "/sessions/" + sid, std::nullopt, user_.token);
  EXPECT_EQ(s.data()["tamperSuspected"], false) << s.body;
}

}  // namespace
}  // namespace kelv::sync
