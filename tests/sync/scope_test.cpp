#include "sync/scope.h"

#include <gtest/gtest.h>

#include "record/block.h"
#include "support/recording_app.h"
#include "support/test_parts.h"
#include "sync/engine.h"
#include "util/crypto.h"

namespace kelv {
namespace {

std::string b64url(const std::string& s) {
  std::string b = util::base64_encode(s);
  for (auto& c : b) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!b.empty() && b.back() == '=') b.pop_back();
  return b;
}

std::string key_of(const std::string& material) {
  return util::sha256_hex(material).substr(0, 16);
}

TEST(KeyFromToken, UsesTheUserIdOfAJwtPayloadElseTheWholeToken) {
  const std::string payload = b64url(R"({"userId":"user-42","exp":1})");
  struct Case {
    std::string token;
    std::string material;
  } cases[] = {
      {"hdr." + payload + ".sig", "user-42"},
      {"other-header." + payload + ".other-signature", "user-42"},
      {"hdr." + payload + "=.sig", "user-42"},
      {"hdr." + payload + "==.sig", "user-42"},
      {"hdr." + payload, "user-42"},
      {"hdr." + b64url(R"({"userId":42})") + ".s", "hdr." + b64url(R"({"userId":42})") + ".s"},
      {"hdr." + b64url(R"({"userId":""})") + ".s", "hdr." + b64url(R"({"userId":""})") + ".s"},
      {"hdr." + b64url(R"({"id":"x"})") + ".s", "hdr." + b64url(R"({"id":"x"})") + ".s"},
      {"hdr." + b64url("not json") + ".s", "hdr." + b64url("not json") + ".s"},
      {"hdr.@@@.s", "hdr.@@@.s"},
      {"no-dot-token", "no-dot-token"},
      {" no-dot-token", " no-dot-token"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(scope::key_from_token(c.token), key_of(c.material)) << c.token;
  EXPECT_NE(scope::key_from_token(" no-dot-token"), scope::key_from_token("no-dot-token"));
}

TEST(KeyFromToken, AlwaysSixteenHexDigitsWithLeadingZeros) {
  // Search a material whose digest starts with a byte below 0x10.
  std::string token;
  for (int i = 0;; ++i) {
    token = "t" + std::to_string(i);
    if (util::sha256(token)[0] < 0x10) break;
  }
  const auto key = scope::key_from_token(token);
  EXPECT_EQ(key.size(), 16u);
  EXPECT_EQ(key[0], '0');
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(Scope, BlankTokenClearsAndQueueDirFollowsTheScope) {
  test::TestParts parts;
  test::RecordingApp app;
  sync::Engine engine({parts.clock, app, parts.http, parts.random});
  engine.set_scope("abc");
  ASSERT_EQ(engine.current_scope(), key_of("abc"));
  EXPECT_EQ(engine.queue_dir(), app.root() / "users" / key_of("abc") / "queue");
  EXPECT_EQ(record::shots_dir_of(*engine.queue_dir()),
            app.root() / "users" / key_of("abc") / "shots");
  engine.set_scope(" \t ");
  EXPECT_FALSE(engine.current_scope());
  EXPECT_FALSE(engine.queue_dir());
  engine.set_scope("abc");
  app.set_has_data_dir(false);
  EXPECT_FALSE(engine.queue_dir());
}

}  // namespace
}  // namespace kelv
