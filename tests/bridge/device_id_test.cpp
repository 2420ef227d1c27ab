#include "app/bridge/device_id.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/recording_app.h"
#include "util/atomic_file.h"

namespace kelv {
namespace {

bool is_uuid(const std::string& s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : std::string("0123456789abcdef").find(s[i]) == std::string::npos)
      return false;
  }
  return true;
}

TEST(DeviceId, KeepsAnExistingIdAndReplacesBlankOnes) {
  struct Case {
    std::optional<std::string> file;    // none: no file
    std::optional<std::string> expect;  // none: a fresh UUID
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \n\t ", std::nullopt},
      {"  my-device \n", "my-device"},
      {"anything at all", "anything at all"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const auto root = dir.path() / "data" / "com.kelv.tracker";
    if (c.file) {
      ASSERT_TRUE(util::create_private_dirs(root));
      ASSERT_TRUE(util::write_file_atomic(root / "device_id", *c.file));
    }
    auto id = bridge::get_device_id(root);
    ASSERT_TRUE(id) << id.error();
    if (c.expect) {
      EXPECT_EQ(*id, *c.expect);
    } else {
      EXPECT_TRUE(is_uuid(*id)) << *id;
      EXPECT_EQ(util::read_file(root / "device_id").value(), *id) << "36 bytes, no line end";
    }
    EXPECT_EQ(bridge::get_device_id(root).value(), *id) << "stable across calls";
  }
}

TEST(DeviceId, ReportsWhyItCannotBeStored) {
  EXPECT_EQ(bridge::get_device_id(std::unexpected(std::string("home directory not found"))).error(),
            "no app data dir: home directory not found");
  // Something that is not a file stands where the identifier belongs (works even as root).
  test::TempDir dir;
  ASSERT_TRUE(util::create_private_dirs(dir.path() / "device_id"));
  auto id = bridge::get_device_id(dir.path());
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), "Is a directory");
}

}  // namespace
}  // namespace kelv
