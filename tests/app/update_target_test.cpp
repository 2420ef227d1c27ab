// Which file the updater replaces, and when it leaves the program to the system's package
// manager: real files, real permission bits, and, where the test may mount, a real read-only
// file system.
#include "app/update/target.h"

#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "app/update/release.h"
#include "app/updater.h"
#include "update_support.h"

namespace kelv {
namespace {

namespace fs = std::filesystem;

TEST(UpdateTarget, AnAppImageIsTrustedOnlyWhenThisProgramRunsFromItsMount) {
  test::TempDir d;
  const fs::path mnt = d.path() / "mnt";
  const fs::path exe = mnt / "usr" / "bin" / "kelvory";
  const fs::path image = d.path() / "Kelvory.AppImage";
  const fs::path other = d.path() / "mnt-other";
  fs::create_directories(exe.parent_path());
  fs::create_directories(other / "usr" / "bin");
  test::spit(exe, "inner program");
  test::spit(image, "image");
  test::spit(other / "usr" / "bin" / "kelvory", "another program");
  fs::create_directory_symlink(mnt, d.path() / "mnt-link");

  const std::string img = image.string();
  const struct {
    const char* what;
    std::string appimage, appdir;
    fs::path exe;
    bool image;
  } cases[] = {
      {"inside the image's mount", img, mnt.string(), exe, true},
      {"APPDIR given through a symbolic link", img, (d.path() / "mnt-link").string(), exe, true},
      {"APPDIR with a trailing slash", img, mnt.string() + "/", exe, true},
      {"another application's environment", img, mnt.string(), "/usr/bin/kelvory", false},
      {"a mount whose name only begins the same", img, mnt.string(),
       other / "usr" / "bin" / "kelvory", false},
      {"this program is the mount itself", img, mnt.string(), mnt, false},
      {"no APPDIR", img, "", exe, false},
      {"no APPIMAGE", "", mnt.string(), exe, false},
      {"a relative APPIMAGE", "Kelvory.AppImage", mnt.string(), exe, false},
      {"a relative APPDIR", img, "mnt", exe, false},
      {"an APPIMAGE that is not a file", (d.path() / "missing").string(), mnt.string(), exe, false},
      {"an APPIMAGE that is a folder", mnt.string(), mnt.string(), exe, false},
      {"an APPDIR that does not exist", img, (d.path() / "gone").string(), exe, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(update::choose_target(c.appimage, c.appdir, c.exe), c.image ? image : c.exe)
        << c.what;
}

// The shell computes its target once at start from the real environment; a process started by
// another AppImage must still replace only itself.
TEST(UpdateTarget, AnotherApplicationsEnvironmentLeavesThisExecutableTheTarget) {
  test::TempDir d;
  test::spit(d.path() / "Other.AppImage", "another application");
  fs::create_directories(d.path() / "mnt");
  const std::string cmd = "APPIMAGE=" + test::quoted((d.path() / "Other.AppImage").string()) +
                          " APPDIR=" + test::quoted((d.path() / "mnt").string()) + " /proc/" +
                          std::to_string(::getpid()) +
                          "/exe --gtest_filter=UpdateSettings.TargetIsThisExecutable";
  EXPECT_TRUE(test::sh(cmd)) << "the target followed APPIMAGE: " << cmd;
}

// Makes `dir` a read-only file system holding a copy of `file`, for as long as it lives; only
// possible where the test may mount (as root).
class ReadOnlyMount {
 public:
  ReadOnlyMount(const fs::path& dir, const std::string& name, const std::string& bytes)
      : dir_(dir) {
    fs::create_directories(dir);
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m") != 0) {
      error_ = std::strerror(errno);
      return;
    }
    mounted_ = true;
    test::spit(dir / name, bytes);
    if (::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
      error_ = std::strerror(errno);
  }
  ~ReadOnlyMount() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  const std::string& error() const { return error_; }

 private:
  fs::path dir_;
  bool mounted_ = false;
  std::string error_;
};

class ManagedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin());
    test::spit(target(), "old program");
    fs::permissions(target(), fs::perms(0755));
  }
  void TearDown() override {
    // Gives back what a case took away, so the folder can be removed.
    std::error_code ec;
    fs::permissions(bin(), fs::perms(0755), ec);
  }
  fs::path bin() const { return dir_.path() / "bin"; }
  fs::path target() const { return bin() / "kelvory"; }
  static bool root() { return ::geteuid() == 0; }

  test::TempDir dir_;
};

TEST_F(ManagedTest, APlainUserFileIsNotManaged) {
  EXPECT_FALSE(update::managed_by_system(target()));
  EXPECT_FALSE(update::managed_by_system(bin() / "missing")) << "a missing file is not judged";
  EXPECT_FALSE(update::managed_by_system({}));
}

TEST_F(ManagedTest, AFileOrFolderThisUserCannotWriteIsManaged) {
  if (root()) GTEST_SKIP() << "root may write whatever the permission bits say; see the mount case";
  const struct {
    const char* what;
    fs::path path;
    fs::perms mode;
  } cases[] = {
      {"read-only executable", target(), fs::perms(0555)},
      {"read-only folder", bin(), fs::perms(0555)},
  };
  for (const auto& c : cases) {
    fs::permissions(c.path, c.mode);
    EXPECT_TRUE(update::managed_by_system(target())) << c.what;
    fs::permissions(c.path, fs::perms(0755));
    EXPECT_FALSE(update::managed_by_system(target())) << c.what << ", made writable again";
  }
}

TEST_F(ManagedTest, AProgramOnAReadOnlyFileSystemIsManaged) {
  if (!root()) GTEST_SKIP() << "mounting a read-only file system needs root";
  ReadOnlyMount ro(dir_.path() / "ro", "kelvory", "system program");
  if (!ro.error().empty()) GTEST_SKIP() << "cannot mount here: " << ro.error();
  EXPECT_TRUE(update::managed_by_system(dir_.path() / "ro" / "kelvory"));
}

// What the page and an install see for a program of the system: a plain answer before any
// network request (the endpoint here answers nothing), and nothing replaced.
TEST_F(ManagedTest, CheckAnswersManagedAndAnInstallTouchesNothing) {
  std::unique_ptr<ReadOnlyMount> ro;
  update::Settings s;
  s.endpoint = "http://127.0.0.1:9/latest.json";
  s.pubkey_base64 = "dGVzdCBrZXk=";
  s.current_version = "1.0.0";
  if (root()) {
    ro = std::make_unique<ReadOnlyMount>(dir_.path() / "ro", "kelvory", "system program");
    if (!ro->error().empty()) GTEST_SKIP() << "cannot mount here: " << ro->error();
    s.target = dir_.path() / "ro" / "kelvory";
  } else {
    fs::permissions(target(), fs::perms(0555));
    fs::permissions(bin(), fs::perms(0555));
    s.target = target();
  }
  const std::string before = test::slurp(s.target);

  auto answer = app::updater::check(s);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, (nlohmann::json{{"managed", true},
                                     {"message", std::string(update::kManagedBySystem)}}));

  auto installed = app::updater::download_and_install(s);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), update::kManagedBySystem);
  EXPECT_EQ(test::slurp(s.target), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(s.target.parent_path()), {}), 1)
      << "nothing was staged beside the program";

  // The same settings for a writable program do ask the network (and fail: nothing listens).
  fs::permissions(bin(), fs::perms(0755));
  fs::permissions(target(), fs::perms(0755));
  s.target = target();
  EXPECT_FALSE(app::updater::check(s)) << "a writable program is checked as usual";
}

}  // namespace
}  // namespace kelv
