// Starting at login: the autostart entry is written where the desktop looks for it, read back the
// way the desktop reads it (GLib's key file and shell-style argument parsing), and removed again.
#include "app/autostart.h"

#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/recording_app.h"
#include "util/atomic_file.h"

namespace kelv {
namespace {

namespace fs = std::filesystem;
namespace autostart = app::autostart;

// The arguments the desktop would run for an entry: the Exec value unescaped by the key file,
// split by the quoting rules, and "%%" turned back into "%".
std::vector<std::string> exec_argv(const fs::path& entry) {
  GKeyFile* kf = g_key_file_new();
  std::vector<std::string> out;
  if (g_key_file_load_from_file(kf, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar* exec = g_key_file_get_string(kf, "Desktop Entry", "Exec", nullptr);
    gchar** argv = nullptr;
    if (exec && g_shell_parse_argv(exec, nullptr, &argv, nullptr)) {
      for (gchar** a = argv; *a; ++a) {
        std::string arg = *a;
        for (size_t at = arg.find("%%"); at != std::string::npos; at = arg.find("%%", at + 1))
          arg.erase(at, 1);
        out.push_back(arg);
      }
      g_strfreev(argv);
    }
    g_free(exec);
  }
  g_key_file_free(kf);
  return out;
}

TEST(Autostart, EntryLivesInTheUsersConfigDirectory) {
  const struct {
    const char* xdg_config_home;
    const char* home;
    const char* expected;
  } cases[] = {
      {"/tmp/cfg", "/home/m", "/tmp/cfg/autostart/com.kelv.tracker.desktop"},
      {nullptr, "/home/m", "/home/m/.config/autostart/com.kelv.tracker.desktop"},
      {"", "/home/m", "/home/m/.config/autostart/com.kelv.tracker.desktop"},
      // A relative XDG_CONFIG_HOME is invalid and ignored, as the desktop ignores it.
      {"relative/cfg", "/home/m", "/home/m/.config/autostart/com.kelv.tracker.desktop"},
  };
  for (const auto& c : cases) {
    test::ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg_config_home);
    test::ScopedEnv home("HOME", c.home);
    auto path = autostart::entry_path();
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(path->string(), c.expected) << (c.xdg_config_home ? c.xdg_config_home : "(unset)");
  }
}

// The program the desktop checks for before it runs the entry, as the key file reads it.
std::string try_exec(const fs::path& entry) {
  GKeyFile* kf = g_key_file_new();
  std::string out;
  if (g_key_file_load_from_file(kf, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar* v = g_key_file_get_string(kf, "Desktop Entry", "TryExec", nullptr);
    if (v) out = v;
    g_free(v);
  }
  g_key_file_free(kf);
  return out;
}

TEST(Autostart, ExecLineStartsTheProgramHiddenWhateverItsPath) {
  test::TempDir dir;
  const std::string programs[] = {
      "/usr/bin/kelvory",        "/home/m/My Apps/kelvory",  "/opt/a\"b/kelvory",
      "/opt/$HOME/`id`/kelvory", "/opt/back\\slash/kelvory", "/opt/100%/kelvory %U",
      "/opt/it's/kelvory",
  };
  for (const std::string& program : programs) {
    const fs::path entry = dir.path() / "autostart" / "com.kelv.tracker.desktop";
    ASSERT_TRUE(autostart::enable(entry, program)) << program;
    EXPECT_EQ(exec_argv(entry), (std::vector<std::string>{program, "--hidden"})) << program;
    // Once the program is gone the desktop skips the entry rather than fail at every login.
    EXPECT_EQ(try_exec(entry), program);
  }
}

TEST(Autostart, EntryIsAValidDesktopEntryGLibCanLaunch) {
  test::TempDir dir;
  const fs::path entry = dir.path() / "com.kelv.tracker.desktop";
  // GLib refuses an entry whose program does not exist, so a program that does stands in.
  ASSERT_TRUE(autostart::enable(entry, "/bin/true"));
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(g_app_info_get_name(G_APP_INFO(info)), "Kelvory");
  EXPECT_STREQ(g_app_info_get_commandline(G_APP_INFO(info)), "\"/bin/true\" --hidden");
  g_object_unref(info);
  struct stat st {};
  ASSERT_EQ(::stat(entry.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(Autostart, SwitchingOnAndOff) {
  test::TempDir dir;
  test::ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().c_str());
  const fs::path entry = dir.path() / "autostart" / "com.kelv.tracker.desktop";

  EXPECT_EQ(autostart::query().value(), false) << "off until the member turns it on";
  ASSERT_TRUE(autostart::apply(true, "/usr/bin/kelvory"));
  EXPECT_TRUE(fs::exists(entry));
  EXPECT_EQ(autostart::query().value(), true);
  // Turning it on again replaces the entry, e.g. after the program moved.
  ASSERT_TRUE(autostart::apply(true, "/opt/kelvory/kelvory"));
  EXPECT_EQ(exec_argv(entry).front(), "/opt/kelvory/kelvory");

  ASSERT_TRUE(autostart::apply(false, "/usr/bin/kelvory"));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(autostart::query().value(), false);
  // Off when already off is no error.
  EXPECT_TRUE(autostart::apply(false, "/usr/bin/kelvory"));
  // Other entries in the directory are left alone.
  ASSERT_TRUE(util::write_file_atomic(dir.path() / "autostart" / "other.desktop", "x"));
  ASSERT_TRUE(autostart::apply(false, "/usr/bin/kelvory"));
  EXPECT_TRUE(fs::exists(dir.path() / "autostart" / "other.desktop"));
}

TEST(Autostart, AnEntryTheDesktopSwitchedOffCountsAsOff) {
  test::TempDir dir;
  const fs::path entry = dir.path() / "e.desktop";
  const struct {
    const char* text;
    bool enabled;
  } cases[] = {
      {"[Desktop Entry]\nType=Application\nExec=kelvory --hidden\n", true},
      {"[Desktop Entry]\nExec=kelvory\nX-GNOME-Autostart-enabled=true\n", true},
      {"[Desktop Entry]\nExec=kelvory\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nExec=kelvory\nHidden=true\n", false},
      {"[Desktop Entry]\nExec=kelvory\nHidden = true\r\n", false},
      {"[Desktop Entry]\nExec=kelvory\nHidden=false\n", true},
      // Keys of another group do not switch the entry.
      {"[Desktop Entry]\nExec=kelvory\n[Desktop Action x]\nHidden=true\n", true},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(util::write_file_atomic(entry, c.text));
    EXPECT_EQ(autostart::is_enabled(entry), c.enabled) << c.text;
  }
  EXPECT_FALSE(autostart::is_enabled(dir.path() / "missing.desktop"));
}

TEST(Autostart, FailuresAreReportedNotSwallowed) {
  test::TempDir dir;
  // A file where the autostart directory should be.
  ASSERT_TRUE(util::write_file_atomic(dir.path() / "autostart", "not a directory"));
  const fs::path blocked = dir.path() / "autostart" / "com.kelv.tracker.desktop";
  auto r = autostart::enable(blocked, "/usr/bin/kelvory");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("could not create"), std::string::npos) << r.error();

  // A program path that cannot be written into an Exec line.
  const fs::path entry = dir.path() / "ok" / "com.kelv.tracker.desktop";
  EXPECT_FALSE(autostart::enable(entry, "/opt/line\nbreak/kelvory"));
  EXPECT_FALSE(autostart::enable(entry, "relative/kelvory"));
  EXPECT_FALSE(autostart::enable(entry, ""));
  EXPECT_FALSE(fs::exists(entry));

  // A directory in the entry's place cannot be removed as the entry.
  fs::create_directories(dir.path() / "dir.desktop" / "inside");
  EXPECT_FALSE(autostart::disable(dir.path() / "dir.desktop"));
}

}  // namespace
}  // namespace kelv
