// The updater's rules that need no network: versions, the manifest, the transport rule and the
// version named in a signature's trusted comment.
#include <gtest/gtest.h>

#include "app/update/fetch.h"
#include "app/update/manifest.h"
#include "app/update/release.h"
#include "app/update/version.h"

namespace kelv {
namespace {

TEST(UpdateVersion, ComparesPartByPartAsNumbers) {
  const struct {
    const char *a, *b;
    int want;
  } cases[] = {
      {"1.4.10", "1.4.9", 1},
      {"1.4.9", "1.4.10", -1},
      {"0.1.14", "0.1.14", 0},
      {"1.2", "1.2.0", 0},
      {"1.10", "1.9", 1},
      {"0.1.15", "0.1.14", 1},
      {"2.0.0", "1.99.99", 1},
      {"1.2.x", "1.2.0", 0},
      {"1.2.3-rc1", "1.2.3", 0},
      {"", "0", 0},
      {"99999999999999999999999", "1", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(update::compare_versions(c.a, c.b), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(update::compare_versions(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

TEST(UpdateVersion, AcceptsOnlyPlausibleReleaseTexts) {
  for (const char* ok : {"0.1.15", "1", "2.0.0-rc1", "1.2.3+build5", "1.2.3.4"})
    EXPECT_TRUE(update::plausible_version(ok)) << ok;
  for (const char* bad : {"", "v1.2", "1..2", "1.2.", "1.2.3.4.5", "1.2 3", "1.2;rm", "x.1"})
    EXPECT_FALSE(update::plausible_version(bad)) << bad;
}

TEST(UpdateManifest, ReadsTheDocumentedFormat) {
  const auto m = update::parse_manifest(R"({
    "version": "v0.1.15", "notes": "Faster sync.", "pub_date": "2025-05-01T12:00:00.000Z",
    "platforms": {
      "linux-x86_64": {"url": "https://dl.example/k-x86_64", "signature": "c2ln"},
      "linux-aarch64": {"url": "https://dl.example/k-aarch64", "signature": "c2lnMg=="}
    },
    "later": "members are ignored"})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version, "0.1.15");
  EXPECT_EQ(m->notes, "Faster sync.");
  EXPECT_EQ(m->pub_date, "2025-05-01T12:00:00.000Z");
  ASSERT_EQ(m->platforms.size(), 2u);
  EXPECT_EQ(m->platforms.at("linux-aarch64").url, "https://dl.example/k-aarch64");
  EXPECT_EQ(m->platforms.at("linux-x86_64").signature, "c2ln");

  const auto bare = update::parse_manifest(R"({"version":"1.0.0","platforms":{}})");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->notes, "");
  EXPECT_FALSE(bare->pub_date);
}

TEST(UpdateManifest, RefusesMalformedDocuments) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "not a JSON object"},
      {"[1]", "not a JSON object"},
      {R"({"platforms":{}})", "has no version"},
      {R"({"version":1,"platforms":{}})", "has no version"},
      {R"({"version":"1.0;rm -rf","platforms":{}})", "invalid version"},
      {R"({"version":"1.0.0"})", "has no platforms"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://x"}}})",
       "needs a url and a signature"},
      {R"({"version":"1.0.0","notes":5,"platforms":{}})", "notes are not text"},
      {R"({"version":"1.0.0","pub_date":"yesterday","platforms":{}})", "not an RFC 3339 time"},
  };
  for (const auto& c : cases) {
    const auto m = update::parse_manifest(c.text);
    ASSERT_FALSE(m) << c.text;
    EXPECT_NE(m.error().find(c.error), std::string::npos) << c.text << " -> " << m.error();
  }
}

TEST(UpdateTransport, AllowsHttpsAndLoopbackOnly) {
  const struct {
    const char* url;
    bool allowed, loopback;
  } cases[] = {
      {"https://download.kelvory.example/latest.json", true, false},
      {"http://127.0.0.1:3099/latest.json", true, true},
      {"http://127.8.9.10/x", true, true},
      {"http://[::1]:8080/x", true, true},
      {"http://localhost:3099/x", true, true},
      {"https://127.0.0.1/x", true, true},
      {"http://download.kelvory.example/latest.json", false, false},
      {"http://127.0.0.1.evil.example/x", false, false},
      {"http://128.0.0.1/x", false, false},
      {"ftp://127.0.0.1/x", false, false},
      {"file:///etc/passwd", false, false},
      {"127.0.0.1/latest.json", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(update::check_transport(c.url).has_value(), c.allowed) << c.url;
    EXPECT_EQ(update::is_loopback_url(c.url), c.loopback) << c.url;
  }
}

TEST(UpdateRelease, TrustedCommentMustNameTheVersionAsAToken) {
  const struct {
    const char *comment, *version;
    bool want;
  } cases[] = {
      {"timestamp:1700000000\tfile:kelvory\tversion:0.1.15", "0.1.15", true},
      {"version:0.1.15", "0.1.15", true},
      {"Kelvory version:0.1.15 release", "0.1.15", true},
      {"version:0.1.150", "0.1.15", false},
      {"xversion:0.1.15", "0.1.15", false},
      {"version: 0.1.15", "0.1.15", false},
      {"timestamp:1700000000\tfile:kelvory\thashed", "0.1.15", false},
      {"", "0.1.15", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(update::comment_names_version(c.comment, c.version), c.want) << c.comment;
}

}  // namespace
}  // namespace kelv
