// Which file the updater replaces, and when it leaves the program to the system's package
// manager: real files, real permission bits, and, where the test may mount, a real read-only
// file system.
#include "app/update/target.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "app/update/release.h"
#include "app/updater.h"
#include "update_support.h"

namespace kelv {
namespace {

namespace fs = std::filesystem;

// A mount table as /proc/self/mountinfo writes it, for the mount points a test names.
std::string mountinfo_line(int id, const fs::path& point, const std::string& type) {
  std::string escaped;
  for (char c : point.string()) escaped += c == ' ' ? std::string("\\040") : std::string(1, c);
  return std::to_string(id) + " 22 0:" + std::to_string(id) + " / " + escaped +
         " ro,nosuid,nodev,relatime shared:" + std::to_string(id) + " - " + type + " source ro\n";
}

TEST(UpdateTarget, AnAppImageIsTrustedOnlyWhenThisProgramRunsFromItsFuseMount) {
  test::TempDir d;
  const fs::path base = fs::canonical(d.path());
  const fs::path mnt = base / "mnt";
  const fs::path exe = mnt / "usr" / "bin" / "kelvory";
  const fs::path image = base / "Kelvory.AppImage";
  const fs::path other = base / "mnt-other";
  const fs::path spaced = base / "my mount", ext = base / "ext", covered = base / "covered";
  const fs::path plain = base / "plain";
  for (const auto& m : {mnt, other, spaced, ext, covered, plain})
    fs::create_directories(m / "usr" / "bin");
  for (const auto& m : {mnt, other, spaced, ext, covered, plain})
    test::spit(m / "usr" / "bin" / "kelvory", "program");
  test::spit(image, "image");
  test::spit(mnt / "Kelvory.AppImage", "an image inside its own mount");
  fs::create_directory_symlink(mnt, base / "mnt-link");
  ASSERT_EQ(::mkfifo((base / "pipe.AppImage").c_str(), 0600), 0);

  // What this process's table would say: the root, the image's FUSE mount (and another with a
  // space in its name), a mount of another kind, and a FUSE mount covered by a later one.
  const std::string table = mountinfo_line(21, "/", "fuse.rootfs") +
                            mountinfo_line(90, mnt, "fuse.Kelvory.AppImage") +
                            mountinfo_line(91, spaced, "fuse") + mountinfo_line(92, ext, "ext4") +
                            mountinfo_line(93, covered, "fuse.Kelvory.AppImage") +
                            mountinfo_line(94, covered, "tmpfs") + "not a mount line\n";
  const update::MountInfoReader listed = [&] { return std::optional<std::string>(table); };
  const update::MountInfoReader unreadable = [] { return std::optional<std::string>(); };
  const update::MountInfoReader own = update::read_self_mountinfo;

  const std::string img = image.string();
  const auto in = [](const fs::path& m) { return m / "usr" / "bin" / "kelvory"; };
  const struct {
    const char* what;
    std::string appimage, appdir;
    fs::path exe;
    const update::MountInfoReader* mounts;
    bool image;
  } cases[] = {
      {"inside the image's FUSE mount", img, mnt.string(), exe, &listed, true},
      {"APPDIR given through a symbolic link", img, (base / "mnt-link").string(), exe, &listed,
       true},
      {"APPDIR with a trailing slash", img, mnt.string() + "/", exe, &listed, true},
      {"a mount point whose name the table escapes", img, spaced.string(), in(spaced), &listed,
       true},
      {"APPDIR=/", img, "/", exe, &listed, false},
      {"APPDIR=/ written another way", img, "/usr/..", exe, &listed, false},
      {"a plain folder that holds the program", img, plain.string(), in(plain), &listed, false},
      {"the same by this process's own table", img, plain.string(), in(plain), &own, false},
      {"the same when the table cannot be read", img, plain.string(), in(plain), &unreadable,
       false},
      {"a mount point of another kind", img, ext.string(), in(ext), &listed, false},
      {"a FUSE mount covered by a later mount", img, covered.string(), in(covered), &listed, false},
      {"another application's environment", img, mnt.string(), "/usr/bin/kelvory", &listed, false},
      {"a mount whose name only begins the same", img, mnt.string(), in(other), &listed, false},
      {"this program is the mount itself", img, mnt.string(), mnt, &listed, false},
      {"no APPDIR", img, "", exe, &listed, false},
      {"no APPIMAGE", "", mnt.string(), exe, &listed, false},
      {"a relative APPIMAGE", "Kelvory.AppImage", mnt.string(), exe, &listed, false},
      {"a relative APPDIR", img, "mnt", exe, &listed, false},
      {"a relative program path", img, mnt.string(), "usr/bin/kelvory", &listed, false},
      {"an APPIMAGE that is not a file", (base / "missing").string(), mnt.string(), exe, &listed,
       false},
      {"an APPIMAGE that is a folder", other.string(), mnt.string(), exe, &listed, false},
      {"an APPIMAGE that is a named pipe", (base / "pipe.AppImage").string(), mnt.string(), exe,
       &listed, false},
      {"an APPIMAGE inside the mount it would hold", (mnt / "Kelvory.AppImage").string(),
       mnt.string(), exe, &listed, false},
      {"an APPDIR that does not exist", img, (base / "gone").string(), exe, &listed, false},
  };
  for (const auto& c : cases) {
    const fs::path expected = c.image ? image : c.exe;
    EXPECT_EQ(update::choose_target(c.appimage, c.appdir, c.exe, *c.mounts), expected) << c.what;
  }
}

TEST(UpdateTarget, MountTableLinesGiveTheirPointAndType) {
  const std::string text =
      "36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw,errors=continue\n"
      "40 22 0:50 / /tmp/.mount_KelvorAbC\\040x\\011y\\134z ro,nosuid - fuse.Kelvory.AppImage "
      "Kelvory.AppImage ro,user_id=1000\n"
      "41 22 0:51 / /run/a\\04 rw shared:2 master:3 - tmpfs tmpfs rw\n"
      "short line\n"
      "42 22 0:52 / /no/type rw -\n"
      "43 22 0:53 / /last rw - fuse x ro";  // no line end
  const auto mounts = update::parse_mountinfo(text);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& m : mounts) got.emplace_back(m.point.string(), m.type);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"/mnt/parent", "ext3"},
                     {"/tmp/.mount_KelvorAbC x\ty\\z", "fuse.Kelvory.AppImage"},
                     {"/run/a\\04", "tmpfs"},  // not a whole escape: kept as written
                     {"/last", "fuse"},
                 }));

  // This process's own table lists its root.
  const auto own = update::read_self_mountinfo();
  ASSERT_TRUE(own.has_value());
  const auto parsed = update::parse_mountinfo(*own);
  EXPECT_TRUE(std::any_of(parsed.begin(), parsed.end(),
                          [](const update::Mount& m) { return m.point == "/"; }));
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

// A real mount point of another kind, as this process's own table and the file system report
// it: the image is not trusted either way.
TEST(UpdateTarget, ARealMountThatIsNotFuseIsNotTrusted) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  test::TempDir d;
  const fs::path mnt = fs::canonical(d.path()) / "mnt";
  ReadOnlyMount ro(mnt, "kelvory", "program");
  if (!ro.error().empty()) GTEST_SKIP() << "cannot mount here: " << ro.error();
  const fs::path image = d.path() / "Kelvory.AppImage";
  test::spit(image, "image");

  const auto own = update::read_self_mountinfo();
  ASSERT_TRUE(own.has_value());
  const auto mounts = update::parse_mountinfo(*own);
  const auto listed = std::find_if(mounts.begin(), mounts.end(),
                                   [&](const update::Mount& m) { return m.point == mnt; });
  ASSERT_NE(listed, mounts.end()) << "the table lists the new mount";
  EXPECT_EQ(listed->type, "tmpfs");

  const struct {
    const char* what;
    update::MountInfoReader mounts;
  } readers[] = {
      {"this process's table", update::read_self_mountinfo},
      {"the device and the file system's kind", [] { return std::optional<std::string>(); }},
  };
  for (const auto& r : readers)
    EXPECT_EQ(update::choose_target(image.string(), mnt.string(), mnt / "kelvory", r.mounts),
              mnt / "kelvory")
        << r.what;
}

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

  auto installed = app::updater::Updater().download_and_install(s);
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
