// Activity blocks: the hash chain verified on arrival (the test vector, tampered fields,
// broken links, out-of-order arrival, re-sends), the status codes the core relies on, and
// usage uploads feeding the reports.
#include <gtest/gtest.h>

#include <functional>

#include "service_process.h"

namespace kelv::devservice::testing {
namespace {

constexpr const char* kT0 = "2025-01-01T10:00:00.000Z";
constexpr const char* kT1 = "2025-01-01T10:10:00.000Z";
constexpr const char* kT2 = "2025-01-01T10:20:00.000Z";
constexpr const char* kT3 = "2025-01-01T10:30:00.000Z";

class Activity : public ::testing::Test {
 protected:
  Activity() {
    member = svc.create_user("member@example.com");
    project = svc.first_project(member.token).first;
  }

  void start(const std::string& id) {
    const Reply r = svc.post(
        "/sessions/start", {{"id", id}, {"startedAt", kT0}, {"projectId", project}}, member.token);
    ASSERT_EQ(r.status, 201) << r.body;
  }

  Reply post(const std::string& session, const json& block) {
    return svc.post("/sync/activity", {{"block", block}, {"sessionId", session}}, member.token);
  }

  bool tampered(const std::string& session) {
    return svc.get("/sessions/" + session, member.token).data()["tamperSuspected"];
  }

  // The hash test vector: 75 keyboard, 180 pointer and 271 active seconds of 600.
  json vector_block() const {
    return make_block("s1", 0, "GENESIS", kT0, kT1, 12.5, 30, 45.17, 329);
  }

  ServiceProcess svc;
  ServiceProcess::User member;
  std::string project;
};

TEST_F(Activity, TestVectorAndItsSuccessorAreAccepted) {
  start("s1");
  const json b0 = vector_block();
  ASSERT_EQ(b0["hash"], "590d5ddc195f266b72c2c638ca30b4ce3734df03a02b1b2f7081145b028afab4");
  const Reply r = post("s1", b0);
  ASSERT_EQ(r.status, 200) << r.body;
  const json b1 = make_block("s1", 1, b0["hash"], kT1, kT2, 50, 60, 70, 180);
  ASSERT_EQ(post("s1", b1).status, 200);
  EXPECT_FALSE(tampered("s1"));

  // The core re-sends a block whose screenshots failed: nothing changes.
  const Reply again = post("s1", b1);
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.data()["duplicate"], true);
  EXPECT_FALSE(tampered("s1"));
}

TEST_F(Activity, OutOfOrderArrivalIsNotTampering) {
  start("s1");
  const json b0 = vector_block();
  const json b1 = make_block("s1", 1, b0["hash"], kT1, kT2, 50, 60, 70, 180);
  const json b2 = make_block("s1", 2, b1["hash"], kT2, kT3, 10, 20, 30, 420);
  // Block 2 went out directly while 0 and 1 waited in the queue.
  ASSERT_EQ(post("s1", b2).status, 200);
  ASSERT_EQ(post("s1", b0).status, 200);
  ASSERT_EQ(post("s1", b1).status, 200);
  EXPECT_FALSE(tampered("s1"));
}

TEST_F(Activity, BrokenChainIsStoredAndMarksTheSession) {
  using Blocks = std::vector<json>;
  struct Case {
    const char* name;
    std::function<Blocks(const std::string& id)> blocks;
  };
  auto first = [](const std::string& id) {
    return make_block(id, 0, "GENESIS", kT0, kT1, 12.5, 30, 45.17, 329);
  };
  const Case cases[] = {
      {"a field changed after sealing",
       [&](const std::string& id) {
         json b = first(id);
         b["activityPct"] = 95.0;
         return Blocks{b};
       }},
      {"successor does not chain to its predecessor",
       [&](const std::string& id) {
         return Blocks{first(id), make_block(id, 1, std::string(64, 'a'), kT1, kT2, 1, 2, 3, 4)};
       }},
      {"predecessor arriving late does not match",
       [&](const std::string& id) {
         return Blocks{make_block(id, 1, std::string(64, 'a'), kT1, kT2, 1, 2, 3, 4), first(id)};
       }},
      {"first block without GENESIS",
       [&](const std::string& id) {
         return Blocks{make_block(id, 0, std::string(64, 'b'), kT0, kT1, 1, 1, 1, 1)};
       }},
      {"later block claiming GENESIS",
       [&](const std::string& id) {
         return Blocks{make_block(id, 3, "GENESIS", kT0, kT1, 1, 1, 1, 1)};
       }},
      {"a second, different block with the same number",
       [&](const std::string& id) {
         return Blocks{first(id), make_block(id, 0, "GENESIS", kT0, kT1, 12.5, 30, 45.17, 330)};
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "tamper-" + std::to_string(n++);
    start(id);
    for (const json& b : c.blocks(id)) {
      const Reply r = post(id, b);
      EXPECT_EQ(r.status, 200) << c.name << ": " << r.body;
    }
    EXPECT_TRUE(tampered(id)) << c.name;
  }
}

TEST_F(Activity, StatusCodesTheCoreActsOn) {
  start("s1");
  EXPECT_EQ(svc.post("/sync/activity", {{"sessionId", "unknown"}, {"block", vector_block()}},
                     member.token)
                .status,
            404);
  const auto other = svc.create_user("other@example.com");
  EXPECT_EQ(
      svc.post("/sync/activity", {{"sessionId", "s1"}, {"block", vector_block()}}, other.token)
          .status,
      404);

  struct Case {
    const char* name;
    std::function<void(json&)> spoil;
  };
  const Case malformed[] = {
      {"block null", [](json& body) { body["block"] = nullptr; }},
      {"block missing", [](json& body) { body.erase("block"); }},
      {"block is a list", [](json& body) { body["block"] = json::array(); }},
      {"session id missing", [](json& body) { body.erase("sessionId"); }},
      {"hash missing", [](json& body) { body["block"].erase("hash"); }},
      {"hash not hex", [](json& body) { body["block"]["hash"] = std::string(64, 'z'); }},
      {"percentage above 100", [](json& body) { body["block"]["activityPct"] = 101; }},
      {"percentage as text", [](json& body) { body["block"]["mousePct"] = "30"; }},
      {"negative idle", [](json& body) { body["block"]["idleSeconds"] = -1; }},
      {"fractional sequence", [](json& body) { body["block"]["sequenceNo"] = 1.5; }},
      {"bad time", [](json& body) { body["block"]["blockStart"] = "yesterday"; }},
      {"end before start",
       [](json& body) { body["block"]["blockEnd"] = "2024-01-01T00:00:00.000Z"; }},
      {"jiggler not text", [](json& body) { body["block"]["jigglerProcess"] = 7; }},
  };
  for (const Case& c : malformed) {
    json body = {{"sessionId", "s1"}, {"block", vector_block()}};
    c.spoil(body);
    const Reply r = svc.post("/sync/activity", body, member.token);
    EXPECT_EQ(r.status, 400) << c.name;
    EXPECT_TRUE(r.data()["error"].is_string()) << c.name;
  }
  EXPECT_FALSE(tampered("s1")) << "refused blocks are not stored";
  EXPECT_EQ(post("s1", vector_block()).status, 200);
}

TEST_F(Activity, ReportsAreComputedFromStoredBlocksAndUsage) {
  start("s1");
  ASSERT_EQ(post("s1", vector_block()).status, 200);
  ASSERT_EQ(svc.post("/sessions/s1/stop", {{"endReason", "stopped"}}, member.token).status, 204);
  const json apps = {
      {"sessionId", "s1"},
      {"blockStart", kT0},
      {"apps",
       {{{"appName", "Code"}, {"seconds", 400}}, {{"appName", "Firefox"}, {"seconds", 200}}}}};
  ASSERT_EQ(svc.post("/sync/app-usage", apps, member.token).status, 204);
  // Sent again with the block: replaces, does not add up.
  ASSERT_EQ(svc.post("/sync/app-usage", apps, member.token).status, 204);
  ASSERT_EQ(svc.post("/sync/url-usage",
                     {{"sessionId", "s1"},
                      {"blockStart", kT0},
                      {"urls", {{{"domain", "github.com"}, {"seconds", 200}}}}},
                     member.token)
                .status,
            204);
  const std::string window = std::string("?from=") + kT0 + "&to=" + kT1;
  const json summary = svc.get("/reports/summary" + window, member.token).data();
  EXPECT_EQ(summary["activitySeconds"], 271);
  EXPECT_EQ(summary["avgActivityPct"], 45);
  EXPECT_EQ(summary["totalSeconds"], 600);
  const json app_rows = svc.get("/reports/app-usage" + window, member.token).data();
  ASSERT_EQ(app_rows.size(), 2u);
  EXPECT_EQ(app_rows[0], json({{"appName", "Code"}, {"seconds", 400}}));
  const json url_rows = svc.get("/reports/url-usage" + window, member.token).data();
  EXPECT_EQ(url_rows, json::array({{{"domain", "github.com"}, {"seconds", 200}}}));
  const json by_project = svc.get("/reports/by-project" + window, member.token).data();
  ASSERT_EQ(by_project.size(), 1u);
  EXPECT_EQ(by_project[0]["totalSeconds"], 600);
  EXPECT_TRUE(by_project[0]["project"].is_string());

  // Nothing of this reaches another member's reports.
  const auto other = svc.create_user("other@example.com");
  EXPECT_EQ(svc.get("/reports/summary" + window, other.token).data()["totalSeconds"], 0);
  EXPECT_TRUE(svc.get("/reports/app-usage" + window, other.token).data().empty());
}

}  // namespace
}  // namespace kelv::devservice::testing
