// The whole update procedure against the reference service: a manifest and packages signed with
// `minisign` are served over loopback HTTP; good packages replace the target file atomically and
// every refused one leaves it untouched.
#include "app/update/release.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "app/update/manifest.h"
#include "app/updater.h"
#include "unruly_server.h"
#include "update_support.h"

namespace kelv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ReleaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(key_.ok() && other_.ok()) << "minisign could not make key pairs";
    ASSERT_FALSE(service_.url().empty()) << "the reference service did not start";
    fs::create_directories(install_dir());
    test::spit(target(), kOld);
    fs::permissions(target(), fs::perms(0750));
  }

  fs::path install_dir() const { return dir_.path() / "bin"; }
  fs::path target() const { return install_dir() / "kelvory"; }

  update::Settings settings() const {
    update::Settings s;
    s.endpoint = service_.url() + "/latest.json";
    s.pubkey_base64 = key_.pub_base64();
    s.current_version = "1.4.10";
    s.target = target();
    return s;
  }

  struct Release {
    std::string version = "1.4.11";
    std::string package = std::string(300000, 'n') + "new program";
    const test::MinisignKey* signer = nullptr;  // default: the configured key
    std::string comment;                        // default: "timestamp:… version:{version}"
    bool legacy = false;
    std::string url;       // default: the service's download URL of the package
    std::string platform;  // default: this build's
    std::function<void(const fs::path&)> after_signing;  // e.g. tamper with the package
  };

  // A release with the defaults, changed by `tweak`.
  static Release release(const std::function<void(Release&)>& tweak = {}) {
    Release r;
    if (tweak) tweak(r);
    return r;
  }

  // Writes the package, its signature and latest.json into the served directory.
  void publish(Release r) {
    const fs::path pkg = updates_.path() / ("kelvory-" + r.version);
    test::spit(pkg, r.package);
    const auto* signer = r.signer ? r.signer : &key_;
    const std::string comment =
        r.comment.empty() ? "timestamp:1746100800\tversion:" + r.version : r.comment;
    const std::string sig = signer->sign(pkg, comment, r.legacy);
    if (r.after_signing) r.after_signing(pkg);
    const std::string url =
        r.url.empty() ? service_.url() + "/downloads/" + pkg.filename().string() : r.url;
    const std::string platform =
        r.platform.empty() ? std::string(update::current_platform()) : r.platform;
    const json manifest = {
        {"version", r.version},
        {"notes", "Faster sync for " + r.version},
        {"pub_date", "2025-05-01T12:00:00.000Z"},
        {"platforms", {{platform, {{"url", url}, {"signature", util::base64_encode(sig)}}}}}};
    test::spit(updates_.path() / "latest.json", manifest.dump(2));
  }

  // The target still holds the old program and nothing else lies beside it.
  void expect_untouched(const std::string& what) {
    EXPECT_EQ(test::slurp(target()), kOld) << what;
    size_t entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(install_dir())) ++entries;
    EXPECT_EQ(entries, 1u) << what << ": a staging file was left behind";
  }

  static constexpr const char* kOld = "old program";
  test::TempDir dir_, updates_;
  test::MinisignKey key_, other_;
  test::UpdateService service_{updates_.path()};
};

TEST_F(ReleaseTest, CheckOffersOnlyANewerReleaseForThisPlatform) {
  publish(release());
  auto offer = update::check(settings());
  ASSERT_TRUE(offer) << offer.error();
  ASSERT_TRUE(*offer);
  EXPECT_EQ((*offer)->version, "1.4.11");
  EXPECT_EQ((*offer)->notes, "Faster sync for 1.4.11");
  EXPECT_EQ((*offer)->pub_date, "2025-05-01T12:00:00.000Z");

  const struct {
    const char* what;
    Release r;
  } none[] = {
      {"older", release([](Release& r) { r.version = "1.4.9"; })},
      {"equal", release([](Release& r) { r.version = "1.4.10"; })},
      {"equal with more parts", release([](Release& r) { r.version = "1.4.10.0"; })},
      {"other platform only", release([](Release& r) { r.platform = "linux-sparc"; })},
  };
  for (const auto& c : none) {
    publish(c.r);
    auto r = update::check(settings());
    ASSERT_TRUE(r) << c.what << ": " << r.error();
    EXPECT_FALSE(*r) << c.what;
  }
}

TEST_F(ReleaseTest, CheckReportsAMissingManifestOrKey) {
  auto r = update::check(settings());  // nothing published yet
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("HTTP 404"), std::string::npos) << r.error();

  publish(release());
  auto s = settings();
  s.pubkey_base64.clear();
  r = update::check(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "updates are not configured: no public key");
}

TEST_F(ReleaseTest, InstallsAGoodPackageInPlaceOfTheTarget) {
  for (bool legacy : {false, true}) {
    test::spit(target(), kOld);
    // What a download cut short by a crash leaves behind.
    test::spit(install_dir() / ".kelvory.update-Ab12Cd", "partial download");
    const Release rel = release([&](Release& r) { r.legacy = legacy; });
    publish(rel);
    // The running program keeps its file open; it must go on reading the old bytes.
    const int running = ::open(target().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(running, 0);

    update::InstallTimings t;
    auto installed = update::download_and_install(settings(), &t);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(*installed, "1.4.11");
    EXPECT_EQ(test::slurp(target()), rel.package) << (legacy ? "legacy" : "prehashed");
    EXPECT_EQ(fs::status(target()).permissions(), fs::perms(0750)) << "the mode is kept";
    EXPECT_EQ(t.package_bytes, rel.package.size());

    char buf[32] = {0};
    EXPECT_EQ(::pread(running, buf, sizeof buf - 1, 0), static_cast<ssize_t>(std::strlen(kOld)));
    EXPECT_STREQ(buf, kOld) << "the old file was overwritten instead of replaced";
    ::close(running);
    size_t entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(install_dir())) ++entries;
    EXPECT_EQ(entries, 1u) << "a staging file was left behind, or an old one kept";
  }
}

TEST_F(ReleaseTest, RefusedPackagesReplaceNothing) {
  auto tamper = [](const fs::path& p) {
    std::string bytes = test::slurp(p);
    bytes[1000] ^= 1;
    test::spit(p, bytes);
  };
  const struct {
    const char* what;
    Release r;
    uint64_t max_bytes;
    const char* error;
  } cases[] = {
      {"tampered package", release([&](Release& r) { r.after_signing = tamper; }), 0,
       "signature does not verify"},
      {"tampered legacy package", release([&](Release& r) {
         r.legacy = true;
         r.after_signing = tamper;
       }),
       0, "signature does not verify"},
      {"another key", release([&](Release& r) { r.signer = &other_; }), 0,
       "signed with another key"},
      {"older", release([](Release& r) { r.version = "1.4.9"; }), 0,
       "refusing 1.4.9: not newer than the running 1.4.10"},
      {"equal", release([](Release& r) { r.version = "1.4.10"; }), 0, "not newer"},
      {"no version in the signature",
       release([](Release& r) { r.comment = "timestamp:1746100800\thashed"; }), 0,
       "does not name version 1.4.11"},
      // An old, genuinely signed package offered under a newer version number.
      {"signed for another version", release([](Release& r) { r.comment = "version:1.4.9"; }), 0,
       "does not name version 1.4.11"},
      {"plain HTTP elsewhere",
       release([](Release& r) { r.url = "http://download.kelvory.example/kelvory"; }), 0,
       "only downloaded over HTTPS"},
      {"missing package", release([&](Release& r) { r.url = service_.url() + "/downloads/none"; }),
       0, "HTTP 404"},
      {"too large", release(), 1000, "larger than allowed"},
  };
  for (const auto& c : cases) {
    publish(c.r);
    auto s = settings();
    if (c.max_bytes) s.max_package_bytes = c.max_bytes;
    auto installed = update::download_and_install(s);
    ASSERT_FALSE(installed) << c.what;
    EXPECT_NE(installed.error().find(c.error), std::string::npos)
        << c.what << ": " << installed.error();
    expect_untouched(c.what);
  }
}

// Servers that never stop sending: the download ends at its overall limit, an error answer is
// judged by its status without reading its body to the end, and a redirect's endless body does
// not keep the package from arriving.
TEST_F(ReleaseTest, UnrulyDownloadsEndWithinTheirLimits) {
  using Mode = test::UnrulyServer::Mode;
  const Release good = release();
  const std::string package_url = service_.url() + "/downloads/kelvory-" + good.version;
  const struct {
    const char* what;
    Mode mode;
    long timeout_secs;  // a cap that failed would show as this limit's error, not as a hang
    std::string error;  // empty: the package is installed
  } cases[] = {
      {"a package that never finishes arriving", Mode::kTrickle, 2, "did not finish within 2 s"},
      {"an error answer whose body never ends", Mode::kEndlessError, 120, "answered HTTP 500"},
      {"a redirect whose body never ends", Mode::kEndlessRedirect, 120, ""},
  };
  for (const auto& c : cases) {
    test::spit(target(), kOld);
    test::UnrulyServer server(c.mode, package_url);
    ASSERT_FALSE(server.url().empty()) << c.what;
    publish(release([&](Release& r) { r.url = server.url(); }));
    auto s = settings();
    s.download_timeout_secs = c.timeout_secs;
    auto installed = update::download_and_install(s);
    EXPECT_GT(server.body_bytes_sent(), 0u) << c.what << ": the server was never asked";
    if (c.error.empty()) {
      ASSERT_TRUE(installed) << c.what << ": " << installed.error();
      EXPECT_EQ(test::slurp(target()), good.package) << c.what;
      continue;
    }
    ASSERT_FALSE(installed) << c.what;
    EXPECT_NE(installed.error().find(c.error), std::string::npos)
        << c.what << ": " << installed.error();
    expect_untouched(c.what);
  }
}

// The application's updater installs one release at a time: a second install while one downloads
// answers at once and touches nothing; once the first ended, another may start.
TEST_F(ReleaseTest, OneInstallAtATimeAndASecondAnswersAtOnce) {
  test::UnrulyServer server(test::UnrulyServer::Mode::kTrickle);
  ASSERT_FALSE(server.url().empty());
  publish(release([&](Release& r) { r.url = server.url(); }));
  auto s = settings();
  // Long enough for the second call below to come while the first still downloads.
  s.download_timeout_secs = 5;
  app::updater::Updater updater;

  std::optional<std::expected<void, std::string>> first;
  std::thread installing([&] { first = updater.download_and_install(s); });
  for (int i = 0; i < 3000 && server.body_bytes_sent() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(server.body_bytes_sent(), 0u) << "the first install never started downloading";
  const auto second = updater.download_and_install(s);
  installing.join();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "an update is already being installed");
  ASSERT_TRUE(first && !*first) << "the first install could not finish: the package never ends";
  EXPECT_NE(first->error().find("did not finish within 5 s"), std::string::npos) << first->error();
  expect_untouched("after both");

  // The first ended: the next install is not turned away for it.
  publish(release());
  const auto third = updater.download_and_install(settings());
  EXPECT_TRUE(third) << third.error();
}

TEST_F(ReleaseTest, RefusesATargetDirectoryItCannotWriteTo) {
  publish(release());
  auto s = settings();
  s.target = dir_.path() / "missing-dir" / "kelvory";
  auto installed = update::download_and_install(s);
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().find("cannot write the update next to"), std::string::npos)
      << installed.error();
}

}  // namespace
}  // namespace kelv
