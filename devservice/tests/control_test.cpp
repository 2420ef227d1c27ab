// The test controls: scripted faults for the next requests to a path and the request log.
#include <gtest/gtest.h>

#include "service_process.h"

namespace kelv::devservice::testing {
namespace {

class Control : public ::testing::Test {
 protected:
  Control() { member = svc.create_user("member@example.com"); }

  void fault(const json& rule) {
    const Reply r = svc.post("/__control/faults", rule);
    ASSERT_EQ(r.status, 201) << r.body;
  }

  ServiceProcess svc;
  ServiceProcess::User member;
};

TEST_F(Control, StatusFaultsHitTheNextRequestsToTheirPathOnly) {
  fault({{"path", "/projects"}, {"status", 503}, {"count", 2}});
  EXPECT_EQ(svc.get("/orgs/settings", member.token).status, 200);
  const Reply first = svc.get("/projects", member.token);
  EXPECT_EQ(first.status, 503);
  EXPECT_TRUE(first.data()["error"].is_string());
  EXPECT_EQ(svc.get("/projects", member.token).status, 503);
  EXPECT_EQ(svc.get("/projects", member.token).status, 200);
}

TEST_F(Control, PatternsMethodsAndCustomBodies) {
  fault({{"path", "/sessions/*/heartbeat"},
         {"method", "POST"},
         {"status", 500},
         {"body", R"({"error":"boom","code":"x"})"}});
  fault({{"path", "/reports/*"}, {"nonJson", true}});
  const Reply hb = svc.post("/sessions/abc/heartbeat", json::object(), member.token);
  EXPECT_EQ(hb.status, 500);
  EXPECT_EQ(hb.data()["error"], "boom");
  const Reply html = svc.get("/reports/summary?from=2025-01-01T00:00:00.000Z", member.token);
  EXPECT_EQ(html.status, 502);
  EXPECT_TRUE(html.data().is_discarded()) << html.body;
  EXPECT_EQ(html.content_type, "text/html");
  EXPECT_TRUE(svc.get("/__control/faults").data()["faults"].empty());
}

TEST_F(Control, DroppedConnectionGivesNoAnswerAndDoesNotRunTheHandler) {
  const std::string project = svc.first_project(member.token).first;
  fault({{"path", "/sessions/start"}, {"drop", true}});
  const json body = {
      {"id", "s1"}, {"startedAt", "2025-01-01T09:00:00.000Z"}, {"projectId", project}};
  const Reply dropped = svc.post("/sessions/start", body, member.token);
  EXPECT_EQ(dropped.status, 0) << "expected no answer, got " << dropped.status;
  EXPECT_EQ(svc.get("/sessions/s1", member.token).status, 404);
  EXPECT_EQ(svc.post("/sessions/start", body, member.token).status, 201);
}

TEST_F(Control, DelayHoldsTheAnswerBackThenAnswersNormally) {
  fault({{"path", "/projects"}, {"delayMs", 1500}});
  httplib::Client impatient("127.0.0.1", svc.port());
  impatient.set_read_timeout(0, 200 * 1000);
  const auto r = impatient.Get("/projects", {{"Authorization", "Bearer " + member.token}});
  EXPECT_FALSE(r) << "a 200 ms client should give up on a 1.5 s delay";
  EXPECT_EQ(svc.get("/projects", member.token).status, 200);
}

TEST_F(Control, RequestLogReturnsEveryRequestInOrder) {
  ASSERT_EQ(svc.request("DELETE", "/__control/requests").status, 204);
  svc.get("/orgs/settings", member.token);
  svc.post("/auth/consent", {{"version", 1}}, member.token);
  svc.get("/no/such/path?x=1");
  svc.raw("PUT", "/uploads/" + std::string(48, 'c'), std::string("\x00\xff\xfe", 3), "image/webp");

  const json log = svc.get("/__control/requests").data()["requests"];
  ASSERT_EQ(log.size(), 4u) << log.dump();
  EXPECT_EQ(log[0]["method"], "GET");
  EXPECT_EQ(log[0]["path"], "/orgs/settings");
  EXPECT_EQ(log[0]["headers"]["Authorization"], "Bearer " + member.token);
  EXPECT_EQ(log[1]["method"], "POST");
  EXPECT_EQ(log[1]["json"], json({{"version", 1}}));
  EXPECT_EQ(log[1]["headers"]["Content-Type"], "application/json");
  EXPECT_EQ(log[2]["path"], "/no/such/path");
  EXPECT_EQ(log[2]["query"], "x=1");
  EXPECT_EQ(log[3]["bodyBase64"], "AP/+");
  EXPECT_LT(log[0]["seq"].get<int64_t>(), log[3]["seq"].get<int64_t>());

  const json later =
      svc.get("/__control/requests?since=" + log[2]["seq"].dump()).data()["requests"];
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0]["seq"], log[3]["seq"]);
}

}  // namespace
}  // namespace kelv::devservice::testing
