#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "support/recording_app.h"
#include "util/atomic_file.h"
#include "util/crypto.h"
#include "util/data_dir.h"
#include "util/time_text.h"
#include "util/utf8.h"

namespace kelv {
namespace {

TEST(TimeText, FormatsAndParsesMilliseconds) {
  struct Case {
    int64_t ms;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1741064767000, "2025-03-04T05:06:07.000Z"},
      {1741064767123, "2025-03-04T05:06:07.123Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::rfc3339_from_millis(c.ms), c.text);
    EXPECT_EQ(util::parse_rfc3339_millis(c.text), c.ms);
  }
  EXPECT_EQ(util::rfc3339_from_nanos(1741064767123999999), "2025-03-04T05:06:07.123Z");
  EXPECT_EQ(util::parse_rfc3339_millis("2025-03-04T06:06:07+01:00"), 1741064767000);
  EXPECT_EQ(util::parse_rfc3339_millis("2025-03-04T05:06:07.5Z"), 1741064767500);
  EXPECT_FALSE(util::rfc3339_from_millis(300000000000000));
  for (const char* bad : {"", "2025-03-04", "2025-03-04T05:06:07", "2025-03-04T05:06:07.Z",
                          "2025-03-04T05:06:07Zjunk"})
    EXPECT_FALSE(util::parse_rfc3339_millis(bad)) << bad;
}

// Names cut to a byte limit stay whole characters: a sequence that would cross the limit is left
// out entirely, never split into bytes the service would refuse or replace.
TEST(Utf8, TruncateCutsOnlyBetweenCharacters) {
  const std::string e_acute = "\xC3\xA9";        // 2 bytes
  const std::string euro = "\xE2\x82\xAC";       // 3 bytes
  const std::string smile = "\xF0\x9F\x98\x80";  // 4 bytes
  struct Case {
    const char* what;
    std::string text;
    size_t max;
    std::string want;
  } cases[] = {
      {"short text is kept", "Editor", 512, "Editor"},
      {"exactly the limit", std::string(512, 'a'), 512, std::string(512, 'a')},
      {"ASCII cut at the limit", std::string(600, 'a'), 512, std::string(512, 'a')},
      {"2-byte character across the limit", std::string(511, 'a') + e_acute, 512,
       std::string(511, 'a')},
      {"2-byte character ending on the limit", std::string(510, 'a') + e_acute + "b", 512,
       std::string(510, 'a') + e_acute},
      {"3-byte character across the limit", std::string(510, 'a') + euro, 512,
       std::string(510, 'a')},
      {"4-byte character across the limit", std::string(509, 'a') + smile, 512,
       std::string(509, 'a')},
      {"4-byte characters only", smile + smile + smile, 10, smile + smile},
      {"limit 0", "abc", 0, ""},
      {"empty text", "", 5, ""},
      {"an ill-formed byte is one unit",
       "ab\xFF\xFF"
       "cd",
       3, "ab\xFF"},
      {"a truncated sequence is one unit", "ab\xE2\x82xyz", 3, "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string got = util::truncate_utf8(c.text, c.max);
    EXPECT_EQ(got, c.want);
    EXPECT_LE(got.size(), c.max);
  }
  // A 64 KiB title of multibyte characters: cut to the limit, still valid text.
  std::string title;
  while (title.size() < 65536) title += euro + e_acute + "x";
  const std::string cut = util::truncate_utf8(title, 512);
  EXPECT_LE(cut.size(), 512u);
  EXPECT_GE(cut.size(), 512u - 3);
  EXPECT_EQ(util::lossy_utf8(cut), cut);
  EXPECT_EQ(title.compare(0, cut.size(), cut), 0);
}

TEST(Base64Url, StrictDecoding) {
  EXPECT_EQ(util::base64url_decode_strict("eyJhIjoxfQ"), R"({"a":1})");
  EXPECT_EQ(util::base64url_decode_strict("-_8"), std::string("\xfb\xff", 2));
  for (const char* bad : {"eyJhIjoxfQ=", "a", "ab+c", "ab/c", "eR", "e?"})
    EXPECT_FALSE(util::base64url_decode_strict(bad)) << bad;
}

TEST(Uuid, IsVersionFour) {
  const auto id = util::uuid_v4();
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
  EXPECT_NE(util::uuid_v4(), id);
}

TEST(AtomicFile, ReplacesWholeFilesAndLeavesNoTemporaries) {
  test::TempDir dir;
  const auto file = dir.path() / "f.json";
  ASSERT_TRUE(util::write_file_atomic(file, "one"));
  ASSERT_TRUE(util::write_file_atomic(file, "two"));
  EXPECT_EQ(util::read_file(file).value(), "two");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
  EXPECT_FALSE(util::write_file_atomic(dir.path() / "missing" / "f", "x"));
}

TEST(AtomicFile, PrivateDirectoriesAreOwnerOnly) {
  test::TempDir dir;
  const auto deep = dir.path() / "a" / "b" / "c";
  ASSERT_TRUE(util::create_private_dirs(deep));
  for (auto p : {dir.path() / "a", dir.path() / "a" / "b", deep}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  ASSERT_TRUE(util::write_file_atomic(dir.path() / "file", "x"));
  EXPECT_FALSE(util::create_private_dirs(dir.path() / "file" / "sub"));
}

TEST(DataDir, XdgDataHomeWhenAbsoluteElseHome) {
  const char* old_xdg = std::getenv("XDG_DATA_HOME");
  const std::string saved_xdg = old_xdg ? old_xdg : "";
  const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("XDG_DATA_HOME", "/tmp/xdg", 1);
  EXPECT_EQ(util::app_data_dir().value(), "/tmp/xdg/com.kelv.tracker");
  ::setenv("XDG_DATA_HOME", "relative/dir", 1);
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(util::app_data_dir().value(), "/home/someone/.local/share/com.kelv.tracker");
  if (old_xdg)
    ::setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", saved_home.c_str(), 1);
}

TEST(DataDir, SparePlacesStateThenCacheThenRuntime) {
  const char* names[] = {"XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "HOME"};
  std::vector<std::optional<std::string>> saved;
  for (const char* n : names)
    saved.push_back(std::getenv(n) ? std::optional<std::string>(std::getenv(n)) : std::nullopt);
  const struct {
    const char *state, *cache, *runtime;
    std::vector<std::string> roots;
  } cases[] = {
      {"/s",
       "/c",
       "/run/user/7",
       {"/s/com.kelv.tracker", "/c/com.kelv.tracker", "/run/user/7/com.kelv.tracker"}},
      // Unset or relative: the home directory's places; a runtime directory has none.
      {nullptr,
       "rel",
       nullptr,
       {"/home/someone/.local/state/com.kelv.tracker", "/home/someone/.cache/com.kelv.tracker"}},
      {"", "/c", "rel", {"/home/someone/.local/state/com.kelv.tracker", "/c/com.kelv.tracker"}},
  };
  ::setenv("HOME", "/home/someone", 1);
  for (const auto& c : cases) {
    const char* values[] = {c.state, c.cache, c.runtime};
    for (int i = 0; i < 3; ++i) {
      if (values[i])
        ::setenv(names[i], values[i], 1);
      else
        ::unsetenv(names[i]);
    }
    std::vector<std::string> got;
    for (const auto& p : util::spare_data_roots()) got.push_back(p.string());
    EXPECT_EQ(got, c.roots);
  }
  for (size_t i = 0; i < saved.size(); ++i) {
    if (saved[i])
      ::setenv(names[i], saved[i]->c_str(), 1);
    else
      ::unsetenv(names[i]);
  }
}

}  // namespace
}  // namespace kelv
