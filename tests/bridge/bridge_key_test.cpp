// The bridge's second lock: only a message that carries this run's key reaches a command, and a
// refused message leaves nothing of its content in the log.
#include "app/bridge/bridge_key.h"

#include <gtest/gtest.h>

#include <set>

namespace kelv {
namespace {

using nlohmann::json;

TEST(BridgeKey, EachStartMakesAnotherLongRandomKey) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    const auto k = bridge::BridgeKey::generate();
    EXPECT_EQ(k.text().size(), 64u);
    EXPECT_EQ(k.text().find_first_not_of("0123456789abcdef"), std::string::npos) << k.text();
    EXPECT_TRUE(seen.insert(k.text()).second) << "a key came twice";
  }
}

TEST(BridgeKey, MatchesOnlyTheWholeKey) {
  const auto key = bridge::BridgeKey::generate();
  const std::string k = key.text();
  EXPECT_TRUE(key.matches(k));
  for (const std::string& other : {std::string(), k.substr(0, 63), k + "0", k.substr(1) + "x",
                                   std::string(64, '0'), std::string(k).replace(10, 1, "g")})
    EXPECT_FALSE(key.matches(other)) << other;
  EXPECT_FALSE(bridge::BridgeKey("").matches("")) << "an empty key admits nothing";
}

TEST(BridgeKey, ReadsOnlyKeyedInvocations) {
  const bridge::BridgeKey key("k3y");
  struct Case {
    const char* what;
    json message;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"keyed call", {{"cmd", "get_elapsed"}, {"args", {{"a", 1}}}, {"key", "k3y"}}, ""},
      {"keyed call without args", {{"cmd", "queue_count"}, {"key", "k3y"}}, ""},
      {"no key", {{"cmd", "get_device_id"}, {"args", json::object()}}, "unknown sender"},
      {"wrong key", {{"cmd", "get_device_id"}, {"key", "k3Y"}}, "unknown sender"},
      {"key of another type", {{"cmd", "get_device_id"}, {"key", 1}}, "unknown sender"},
      {"key null", {{"cmd", "get_device_id"}, {"key", nullptr}}, "unknown sender"},
      {"key inside args", {{"cmd", "get_device_id"}, {"args", {{"key", "k3y"}}}}, "unknown sender"},
      {"not an object", json::array({"get_device_id", "k3y"}), "unknown sender"},
      {"text that did not parse", json(json::value_t::discarded), "invalid invocation"},
      {"keyed but no command", {{"key", "k3y"}}, "invalid invocation"},
      {"keyed, command not text", {{"cmd", 7}, {"key", "k3y"}}, "invalid invocation"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    const auto r = bridge::read_invocation(c.message, key);
    const std::string log = testing::internal::GetCapturedStderr();
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.what << ": " << r.error();
      EXPECT_EQ(r->cmd, c.message["cmd"]) << c.what;
      EXPECT_EQ(r->args, c.message.value("args", json::object())) << c.what;
      EXPECT_EQ(log, "") << c.what;
      continue;
    }
    ASSERT_FALSE(r) << c.what;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.what << ": " << r.error();
    if (c.error == "unknown sender") {
      EXPECT_NE(log.find("[bridge] refused a message"), std::string::npos) << c.what << ": " << log;
      EXPECT_EQ(log.find("get_device_id"), std::string::npos)
          << c.what << " logged content: " << log;
      EXPECT_EQ(log.find("k3"), std::string::npos) << c.what << " logged a key: " << log;
    }
  }
}

}  // namespace
}  // namespace kelv
