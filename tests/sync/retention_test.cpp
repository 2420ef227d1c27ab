// The week's sweep of the files kept beside the queues: local screenshot copies and refused blocks.
// A clock that was wrong when a file was made (or is wrong now) neither keeps a file for ever nor
// deletes a fresh one; every account folder on the device is swept, whoever is signed in; no link
// is followed. Real files in a temporary data directory; the engine's clock is simulated.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "support/queued_blocks.h"
#include "support/sync_app.h"
#include "support/test_parts.h"
#include "sync/engine.h"
#include "sync/scope.h"
#include "util/atomic_file.h"

namespace kelv::sync {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kSec = 1000000000;
constexpr int64_t kMs = 1000000;
constexpr int64_t kDay = 86400 * kSec;
constexpr int64_t kWeek = 7 * kDay;
// 2025-03-04T05:06:07Z.
constexpr int64_t kNow = 1741064767LL * kSec;

// One device: a data directory with its account folders, and the sync engine on a simulated
// clock. Nothing here reaches the network: no token is handed over, so no pass uploads.
class Device {
 public:
  explicit Device(int64_t now_ns) { clock_.set_wall_ns(now_ns); }

  Engine& engine() { return engine_; }
  test::FakeClock& clock() { return clock_; }
  fs::path users() const { return app_.root() / "users"; }
  fs::path account(const std::string& key) const { return users() / key; }
  fs::path outside() const { return app_.root().parent_path() / "elsewhere"; }

 private:
  test::FakeClock clock_;
  test::SyncTestApp app_;
  test::SwappableHttp http_;
  test::SteeredRandom random_;
  Engine engine_{Deps{clock_, app_, http_, random_}};
};

void put(const fs::path& p, int64_t mtime_ns) {
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(util::write_file_atomic(p, test::webp_bytes(p.filename().string())).has_value());
  const timespec t = {mtime_ns / kSec, mtime_ns % kSec};
  const timespec times[2] = {t, t};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

int64_t mtime_ns(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * kSec + st.st_mtim.tv_nsec;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The local copy of a screenshot taken at `taken_ns`, as the capture names it.
std::string shot_name(int64_t taken_ns, int monitor = 0) {
  return "3f1c2a9e-7b4d-4e8a-9c1f-2d3e4f5a6b7c-" + std::to_string(taken_ns / kMs) + "-m" +
         std::to_string(monitor) + ".webp";
}

std::string key_of(const std::string& token) {
  return scope::key_from_token(token);
}

TEST(KeptFileSweep, AgeCountsFromTheLaterOfNameAndFileTimeThatIsNotInTheFuture) {
  const struct {
    const char* what;
    std::optional<int64_t> name;  // the time in the file's name; none: a refused block's file
    int64_t file;                 // its modification time
    int64_t now;                  // the engine's clock at the sweep
    bool kept;
  } cases[] = {
      {"six days old by both", kNow - 6 * kDay, kNow - 6 * kDay, kNow, true},
      {"eight days old by both", kNow - 8 * kDay, kNow - 8 * kDay, kNow, false},
      {"exactly a week by its name, older by its file", kNow - kWeek, kNow - 8 * kDay, kNow, true},
      {"a week and a millisecond", kNow - kWeek - kMs, kNow - 8 * kDay, kNow, false},
      {"named far in the past, written an hour ago", kNow - 400 * kDay, kNow - 3600 * kSec, kNow,
       true},
      {"named far in the past, written long ago", kNow - 400 * kDay, kNow - 9 * kDay, kNow, false},
      {"named in the future, written long ago", kNow + 365 * kDay, kNow - 8 * kDay, kNow, false},
      {"named in the future, written yesterday", kNow + 365 * kDay, kNow - kDay, kNow, true},
      {"named eight days ago, written in the future", kNow - 8 * kDay, kNow + kDay, kNow, false},
      {"named yesterday, written in the future", kNow - kDay, kNow + kDay, kNow, true},
      {"both in the future", kNow + 30 * kDay, kNow + 30 * kDay, kNow, true},
      {"the clock now set back years behind both", kNow - kDay, kNow - kDay, kNow - 3000 * kDay,
       true},
      {"the clock now set forward years ahead of both", kNow - kDay, kNow - kDay,
       kNow + 3000 * kDay, false},
      {"set aside nine days ago", std::nullopt, kNow - 9 * kDay, kNow, false},
      {"set aside in the future", std::nullopt, kNow + 30 * kDay, kNow, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Device d(c.now);
    const std::string key = key_of("member-token");
    d.engine().set_scope("member-token");
    const fs::path file = c.name ? d.account(key) / "shots" / shot_name(*c.name)
                                 : d.account(key) / "rejected" / "block-s-4.json";
    put(file, c.file);

    d.engine().sync_pass();
    EXPECT_EQ(fs::exists(file), c.kept);
    const bool in_future = (!c.name || *c.name > c.now) && c.file > c.now;
    if (!in_future) continue;
    // No time to count from: the file's own time becomes now, and it goes a week later.
    EXPECT_EQ(mtime_ns(file), c.now);
    d.clock().advance_ns(kWeek);
    d.engine().sync_pass();
    EXPECT_TRUE(fs::exists(file)) << "exactly a week after the sweep";
    d.clock().advance_ns(kDay);
    d.engine().sync_pass();
    EXPECT_FALSE(fs::exists(file)) << "a day later";
  }
}

TEST(KeptFileSweep, EveryAccountFolderOnTheDeviceIsSwept) {
  Device d(kNow);
  const std::string signed_in = key_of("token-a"), other = key_of("token-b");
  const std::string old_shot = shot_name(kNow - 8 * kDay), new_shot = shot_name(kNow - kDay, 1);
  for (const auto& key : {signed_in, other}) {
    put(d.account(key) / "shots" / old_shot, kNow - 8 * kDay);
    put(d.account(key) / "shots" / new_shot, kNow - kDay);
    put(d.account(key) / "rejected" / "block-s-1.json", kNow - 8 * kDay);
    put(d.account(key) / "rejected" / "block-s-2.json.1", kNow - kDay);
  }
  // Folders that are no account's: names other than a key, and files of other names.
  const std::string not_keys[] = {"notes", "ABCDEF0123456789", other + "0", "0123456789abcdeg"};
  for (const auto& name : not_keys) put(d.account(name) / "shots" / old_shot, kNow - 8 * kDay);
  put(d.account(other) / "shots" / "notes-1000-x.webp", kNow - 8 * kDay);
  put(d.account(other) / "rejected" / "notes.txt", kNow - 8 * kDay);
  put(d.account(other) / "rejected" / "block-s-3.json.0", kNow - 8 * kDay);

  d.engine().set_scope("token-a");
  d.engine().sync_pass();
  for (const auto& key : {signed_in, other}) {
    SCOPED_TRACE(key == other ? "the other account" : "the signed-in account");
    EXPECT_EQ(names_in(d.account(key) / "shots"),
              key == other ? (std::vector<std::string>{new_shot, "notes-1000-x.webp"})
                           : std::vector<std::string>{new_shot});
    EXPECT_EQ(names_in(d.account(key) / "rejected"),
              key == other
                  ? (std::vector<std::string>{"block-s-2.json.1", "block-s-3.json.0", "notes.txt"})
                  : std::vector<std::string>{"block-s-2.json.1"});
  }
  for (const auto& name : not_keys) EXPECT_TRUE(fs::exists(d.account(name) / "shots" / old_shot));

  // On the same schedule, signed in or not: not again the same day, then once a day.
  d.engine().set_scope("");
  put(d.account(other) / "shots" / old_shot, kNow - 8 * kDay);
  d.clock().advance_ns(kDay - kSec);
  d.engine().sync_pass();
  EXPECT_TRUE(fs::exists(d.account(other) / "shots" / old_shot));
  d.clock().advance_ns(kSec);
  d.engine().sync_pass();
  EXPECT_FALSE(fs::exists(d.account(other) / "shots" / old_shot));
  EXPECT_TRUE(fs::exists(d.account(other) / "shots" / new_shot)) << "two days old by now";
}

TEST(KeptFileSweep, NoLinkIsFollowed) {
  Device d(kNow);
  const std::string linked = key_of("token-linked"), plain = key_of("token-plain");
  const std::string old_shot = shot_name(kNow - 8 * kDay);
  // Folders elsewhere that look like an account's, its shots and its rejected blocks.
  const fs::path foreign = d.outside() / "account";
  put(foreign / "shots" / old_shot, kNow - 8 * kDay);
  put(foreign / "rejected" / "block-s-1.json", kNow - 8 * kDay);
  put(d.outside() / "old.webp", kNow - 8 * kDay);
  fs::create_directories(d.users());
  // A linked account folder (signed in, so the engine's own paths go through it); a real one
  // whose shots and rejected folders are links; a linked screenshot in a real shots folder.
  fs::create_directory_symlink(foreign, d.account(linked));
  fs::create_directories(d.account(plain));
  fs::create_directory_symlink(foreign / "shots", d.account(plain) / "shots");
  fs::create_directory_symlink(foreign / "rejected", d.account(plain) / "rejected");
  const fs::path real = d.account(key_of("token-real")) / "shots";
  fs::create_directories(real);
  fs::create_symlink(d.outside() / "old.webp", real / old_shot);
  timespec t = {(kNow - 8 * kDay) / kSec, 0}, times[2] = {t, t};
  ASSERT_EQ(::utimensat(AT_FDCWD, (real / old_shot).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);

  for (const char* token : {"token-linked", "token-plain"}) {
    SCOPED_TRACE(token);
    d.engine().set_scope(token);
    d.clock().advance_ns(kDay);
    d.engine().sync_pass();
    EXPECT_TRUE(fs::exists(foreign / "shots" / old_shot));
    EXPECT_TRUE(fs::exists(foreign / "rejected" / "block-s-1.json"));
    EXPECT_TRUE(fs::is_symlink(real / old_shot));
    EXPECT_TRUE(fs::exists(d.outside() / "old.webp"));
  }
}

}  // namespace
}  // namespace kelv::sync
