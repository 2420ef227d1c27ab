// Desktop notifications: the clipping rule, and real notifications through libnotify on a private
// session bus, recorded by a stand-in for org.freedesktop.Notifications.
#include "app/notify.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/notify_text.h"
#include "app/resources/resources.h"
#include "support/recording_app.h"
#include "tray_bus.h"
#include "util/atomic_file.h"

namespace kelv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

const std::string kEllipsis = "\u2026";

TEST(NotifyText, ClipsByCharacterAfterTrimming) {
  const struct {
    std::string in, out;
  } cases[] = {
      {repeat("a", 181), repeat("a", 180) + kEllipsis},
      {repeat("a", 180), repeat("a", 180)},
      {" \t\n" + repeat("b", 180) + "  \r\n", repeat("b", 180)},   // trimmed, then not clipped
      {repeat("\u00e9", 200), repeat("\u00e9", 180) + kEllipsis},  // two-byte characters
      {repeat("\U0001F600", 181), repeat("\U0001F600", 180) + kEllipsis},
      {"", ""},
      {"   \t ", ""},
      {"\u3000\u00a0Break\u2003", "Break"},  // Unicode white space counts as blank
      {"  inner  blanks stay  ", "inner  blanks stay"},
      {"bad \xff byte", "bad \ufffd byte"},                      // never invalid UTF-8 on the bus
      {"cut \xe2\x82", "cut \ufffd\ufffd"},                      // a truncated sequence
      {repeat("a", 179) + "\xc3", repeat("a", 179) + "\ufffd"},  // 180 characters once repaired
  };
  for (const auto& c : cases) EXPECT_EQ(notify::clip_text(c.in), c.out) << c.in;
}

// Width, height, bit depth and colour type from a PNG's header.
struct PngHeader {
  uint32_t width = 0, height = 0;
  int depth = 0, colour = 0;
};
std::optional<PngHeader> png_header(const std::string& bytes) {
  if (bytes.size() < 33 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
      bytes.compare(12, 4, "IHDR") != 0)
    return std::nullopt;
  auto be32 = [&](size_t at) {
    return (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
           (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint32_t(uint8_t(bytes[at + 3]));
  };
  return PngHeader{be32(16), be32(20), uint8_t(bytes[24]), uint8_t(bytes[25])};
}

TEST(NotifyIcon, PackagedIconIsA128PixelRgbaPng) {
  const auto h = png_header(std::string(resources::kelv_icon_png()));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->width, 128u);
  EXPECT_EQ(h->height, 128u);
  EXPECT_EQ(h->depth, 8);
  EXPECT_EQ(h->colour, 6) << "RGBA";
}

// libnotify keeps one connection to the bus for the whole process, on the context of the thread
// that first used it: the tests share one notifier, as the application has one.
notify::Notifier& notifier() {
  static notify::Notifier n;
  return n;
}

class NotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::private_session_bus();
    ::setenv("XDG_DATA_HOME", home_.path().c_str(), 1);
  }
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

  std::unique_ptr<test::Child> start_service(bool fail = false) {
    std::vector<std::string> argv{test::standin_path(), "notifications", "--timeout", "120"};
    if (fail) argv.push_back("--fail");
    auto s = std::make_unique<test::Child>(argv);
    EXPECT_TRUE(s->wait_line("ready")) << "the notification stand-in did not start";
    return s;
  }

  // Sends one notification and answers what the service received.
  json send(test::Child& service, const std::string& title, const std::string& body) {
    notifier().notify_os(title, body);
    EXPECT_TRUE(notifier().drain(std::chrono::seconds(30)));
    auto line = service.wait_line(
        [](const std::string& l) { return l.find("\"notify\"") != std::string::npos; });
    return line ? json::parse(*line)["notify"] : json();
  }

  fs::path data_dir() const { return home_.path() / "com.kelv.tracker"; }
  fs::path icon() const { return data_dir() / "kelv-icon.png"; }

  test::TempDir home_;
};

TEST_F(NotifyTest, SendsTheClippedTextsWithThePackagedIcon) {
  auto service = start_service();
  const json got = send(*service, repeat("a", 181), "  " + repeat("\u00e9", 200) + "\n");
  ASSERT_TRUE(got.is_object()) << "the service saw no notification";
  EXPECT_EQ(got["summary"], repeat("a", 180) + kEllipsis);
  EXPECT_EQ(got["body"], repeat("\u00e9", 180) + kEllipsis);
  EXPECT_EQ(got["appIcon"], icon().string());
  EXPECT_EQ(util::read_file(icon()).value_or(""), resources::kelv_icon_png());

  const json blank = send(*service, "   ", "");
  EXPECT_EQ(blank["summary"], "");
  EXPECT_EQ(blank["body"], "");
}

TEST_F(NotifyTest, IconIsWrittenAgainWhenDeletedAndKeptWhenReplaced) {
  auto service = start_service();
  ASSERT_EQ(send(*service, "one", "b")["appIcon"], icon().string());

  // Another image in its place is used as it is.
  ASSERT_TRUE(util::write_file_atomic(icon(), "my own icon", 0644));
  EXPECT_EQ(send(*service, "two", "b")["appIcon"], icon().string());
  EXPECT_EQ(util::read_file(icon()).value_or(""), "my own icon");

  // A deleted icon is written again from the packaged image.
  fs::remove(icon());
  EXPECT_EQ(send(*service, "three", "b")["appIcon"], icon().string());
  EXPECT_EQ(util::read_file(icon()).value_or(""), resources::kelv_icon_png());
}

TEST_F(NotifyTest, UnwritableDataDirectorySendsWithoutIcon) {
  // A file where the data directory's parent should be: nothing can be created below it.
  const fs::path blocker = home_.path() / "not-a-dir";
  std::ofstream(blocker) << "x";
  ::setenv("XDG_DATA_HOME", blocker.c_str(), 1);
  auto service = start_service();
  const json got = send(*service, "Still shown", "body");
  EXPECT_EQ(got["summary"], "Still shown");
  EXPECT_EQ(got["appIcon"], "");
}

TEST_F(NotifyTest, FailuresOnlyReachStandardError) {
  const struct {
    const char* what;
    bool service, fail;
    std::string error;
  } cases[] = {
      {"refusing service", true, true,
       "GDBus.Error:org.freedesktop.DBus.Error.Failed: the stand-in refuses notifications"},
      // Depending on whether the bus has told the proxy that the refusing stand-in went away, the
      // call goes to its old unique name or to the well-known one; the bus refuses both alike.
      {"no service", false, false, "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: "},
  };
  for (const auto& c : cases) {
    std::unique_ptr<test::Child> service;
    if (c.service) service = start_service(c.fail);
    ::testing::internal::CaptureStderr();
    notifier().notify_os("  Title \u00e9 ", "body");
    const bool drained = notifier().drain(std::chrono::seconds(30));
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(drained) << c.what;
    EXPECT_NE(err.find("[notify] could not show \"Title \u00e9\": "), std::string::npos)
        << c.what << ": " << err;
    EXPECT_NE(err.find(c.error), std::string::npos) << c.what << ": " << err;
  }
}

}  // namespace
}  // namespace kelv
