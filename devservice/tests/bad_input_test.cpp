// Malformed requests of every kind get a 4xx with an `error` text, and the service survives.
#include <gtest/gtest.h>

#include "service_process.h"

namespace kelv::devservice::testing {
namespace {

TEST(BadInput, EveryEndpointRefusesWithA4xxAndAnErrorText) {
  ServiceProcess svc;
  const auto member = svc.create_user("member@example.com");
  const auto stranger = svc.create_user("stranger@example.com", "member", "pw", "Other org");
  const auto [project, task] = svc.first_project(member.token);
  const auto [foreign_project, foreign_task] = svc.first_project(stranger.token);
  ASSERT_EQ(
      svc.post("/sessions/start",
               {{"id", "mine"}, {"startedAt", "2025-01-01T09:00:00.000Z"}, {"projectId", project}},
               member.token)
          .status,
      201);

  struct Case {
    const char* method;
    std::string path;
    std::string body;  // sent as is, with Content-Type application/json
    int status;
  };
  const std::string t0 = "\"2025-01-01T09:00:00.000Z\"";
  // Brackets nested a hundred thousand deep: a recursive reader or writer would overflow.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const Case cases[] = {
      {"POST", "/auth/login", "", 400},
      {"POST", "/auth/login", "{not json", 400},
      {"POST", "/auth/login", "[1,2]", 400},
      {"POST", "/auth/login", deep, 400},
      {"POST", "/sync/activity", R"({"sessionId":"mine","block":{"x":)" + deep + "}}", 400},
      {"POST", "/auth/login", R"({"email":"a@b.c"})", 400},
      {"POST", "/auth/login", R"({"email":5,"password":"x"})", 400},
      {"POST", "/auth/consent", R"({"version":"1"})", 400},
      {"POST", "/auth/consent", R"({"version":0})", 400},
      {"POST", "/projects/" + project + "/tasks", R"({"title":"   "})", 400},
      {"POST", "/projects/" + project + "/tasks", R"({"title":"\u00a0\u3000\u200b"})", 400},
      {"POST", "/projects/" + project + "/tasks", R"({"title":7})", 400},
      {"POST", "/projects/" + foreign_project + "/tasks", R"({"title":"x"})", 404},
      {"POST", "/projects/nope/tasks", R"({"title":"x"})", 404},
      {"PATCH", "/tasks/" + task, R"({"status":"later"})", 400},
      {"PATCH", "/tasks/" + task, R"({})", 400},
      {"PATCH", "/tasks/" + foreign_task, R"({"status":"done"})", 404},
      {"POST", "/sessions/start", R"({"id":"x"})", 400},
      {"POST", "/sessions/start",
       R"({"id":"a/b","startedAt":)" + t0 + R"(,"projectId":")" + project + "\"}", 400},
      {"POST", "/sessions/start",
       R"({"id":"n1","startedAt":"soon","projectId":")" + project + "\"}", 400},
      {"POST", "/sessions/start",
       R"({"id":"n2","startedAt":)" + t0 + R"(,"projectId":")" + foreign_project + "\"}", 404},
      {"POST", "/sessions/start",
       R"({"id":"n3","startedAt":)" + t0 + R"(,"projectId":")" + project + R"(","taskId":")" +
           foreign_task + "\"}",
       404},
      {"POST", "/sessions/start",
       R"({"id":"n4","startedAt":)" + t0 + R"(,"projectId":")" + project + R"(","deviceId":{}})",
       400},
      {"POST", "/sessions/mine/stop", R"({"endReason":"bored"})", 400},
      {"POST", "/sessions/mine/stop", R"({"endReason":"stopped","discard":"yes"})", 400},
      {"POST", "/sessions/mine/stop", "nonsense", 400},
      {"POST", "/sessions/mine/notes", R"({"body":null})", 400},
      {"POST", "/sessions/mine/notes", R"({"body":"\u2003\u2028\ufeff"})", 400},
      {"POST", "/sessions/unknown/heartbeat", "", 404},
      {"POST", "/sessions/manual",
       R"({"projectId":")" + project + R"(","startedAt":)" + t0 + R"(,"endedAt":)" + t0 +
           R"(,"manualReason":"x"})",
       400},
      {"POST", "/sessions/manual",
       R"({"projectId":")" + project + R"(","startedAt":)" + t0 +
           R"(,"endedAt":"2025-01-01T10:00:00.000Z","manualReason":""})",
       400},
      {"GET", "/sessions", "", 400},
      {"GET", "/sessions?from=monday", "", 400},
      {"GET", "/sessions?from=2025-01-02T00:00:00.000Z&to=2025-01-01T00:00:00.000Z", "", 400},
      {"POST", "/sync/keep-idle",
       R"({"sessionId":"mine","fromISO":)" + t0 + R"(,"toISO":)" + t0 + "}", 400},
      {"POST", "/sync/discard-idle",
       R"({"sessionId":"other","fromISO":)" + t0 + R"(,"toISO":"2025-01-01T10:00:00.000Z"})", 404},
      {"POST", "/sync/app-usage", R"({"sessionId":"mine","blockStart":)" + t0 + R"(,"apps":{}})",
       400},
      {"POST", "/sync/app-usage",
       R"({"sessionId":"mine","blockStart":)" + t0 + R"(,"apps":[{"appName":"x","seconds":-5}]})",
       400},
      {"POST", "/sync/app-usage", R"({"sessionId":"mine","blockStart":)" + t0 + R"(,"apps":[3]})",
       400},
      {"POST", "/sync/url-usage",
       R"({"sessionId":"mine","blockStart":)" + t0 + R"(,"urls":[{"domain":"x","seconds":1.5}]})",
       400},
      {"POST", "/sync/url-usage", R"({"sessionId":"nope","blockStart":)" + t0 + R"(,"urls":[]})",
       404},
      {"POST", "/screenshots/presign",
       R"({"sessionId":"mine","monitorIndex":-1,"takenAt":)" + t0 + "}", 400},
      {"POST", "/screenshots/presign", R"({"sessionId":"mine","monitorIndex":0})", 400},
      {"POST", "/screenshots/confirm", R"({"sessionId":"mine"})", 400},
      {"GET", "/reports/summary", "", 400},
      {"GET", "/reports/by-project?from=x", "", 400},
      {"GET", "/reports/app-usage?from=2025-01-02T00:00:00.000Z&to=2025-01-01T00:00:00.000Z", "",
       400},
      {"PATCH", "/orgs/settings", R"({"screenshotsPerBlock":-1})", 403},
      {"GET", "/no/such/endpoint", "", 404},
      {"DELETE", "/sessions/mine", "", 404},
  };
  for (const Case& c : cases) {
    const Reply r = svc.raw(c.method, c.path, c.body, "application/json", member.token);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body << " -> " << r.body;
    EXPECT_TRUE(r.data().is_object() && r.data()["error"].is_string())
        << c.method << " " << c.path << " -> " << r.body;
  }
  // Still serving (the request log with those bodies too), and nothing leaked into another
  // organisation.
  EXPECT_EQ(svc.get("/projects", member.token).status, 200);
  EXPECT_EQ(svc.get("/__control/requests").status, 200);
  for (const json& p : svc.get("/projects", stranger.token).data()) {
    EXPECT_NE(p["id"], project);
  }
}

// A web page on any site may send forms and plain text without a preflight. Every request
// that changes something, the test controls (which take no token) above all, is taken only
// as JSON, and is refused before it does anything.
TEST(BadInput, ChangesAreTakenOnlyAsJson) {
  ServiceProcess svc;
  const auto member = svc.create_user("member@example.com");
  const auto [project, task] = svc.first_project(member.token);
  const std::string start =
      R"({"id":"s1","startedAt":"2025-01-01T09:00:00.000Z","projectId":")" + project + "\"}";
  struct Case {
    const char* method;
    std::string path;
    std::string body;
  };
  const Case changes[] = {
      {"POST", "/__control/users", R"({"email":"csrf@example.com","password":"pw"})"},
      {"POST", "/__control/clock", R"({"advanceSeconds":86400})"},
      {"POST", "/__control/faults", R"({"path":"*","status":500,"count":100})"},
      {"DELETE", "/__control/requests", ""},
      {"POST", "/auth/login", R"({"email":"member@example.com","password":"secret-pass"})"},
      {"POST", "/sessions/start", start},
      {"POST", "/sessions/s1/heartbeat", ""},
      {"PATCH", "/tasks/" + task, R"({"status":"done"})"},
      {"PATCH", "/orgs/settings", R"({"blurScreenshots":true})"},
  };
  const char* refused_types[] = {"text/plain",
                                 "application/x-www-form-urlencoded",
                                 "multipart/form-data; boundary=x",
                                 "",
                                 "application/jsonp",
                                 "text/json"};
  for (const Case& c : changes) {
    for (const char* type : refused_types) {
      SCOPED_TRACE(std::string(c.method) + " " + c.path + " as '" + type + "'");
      // A form as a browser sends it; the HTTP library itself refuses a malformed one.
      const std::string body = std::string(type).rfind("multipart/", 0) == 0
                                   ? "--x\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n" +
                                         c.body + "\r\n--x--\r\n"
                                   : c.body;
      const Reply r = svc.raw(c.method, c.path, body, type, member.token);
      EXPECT_EQ(r.status, 415) << r.body;
      EXPECT_EQ(r.data()["code"], "unsupported_media_type");
    }
  }
  // None of them ran: no user, no session, the clock and the task as they were.
  EXPECT_EQ(svc.post("/auth/login", {{"email", "csrf@example.com"}, {"password", "pw"}}).status,
            401);
  EXPECT_EQ(svc.get("/__control/clock").data()["offsetSeconds"], 0);
  EXPECT_TRUE(svc.get("/__control/faults").data()["faults"].empty());
  EXPECT_TRUE(svc.get("/sessions?from=2025-01-01T00:00:00.000Z", member.token).data().empty());
  EXPECT_EQ(svc.get("/projects", member.token).data()[0]["tasks"][0]["status"], "todo");

  // The same requests as JSON, with a charset or in capitals, go through; reads need no type.
  EXPECT_EQ(
      svc.raw("POST", "/sessions/start", start, "application/json; charset=utf-8", member.token)
          .status,
      201);
  EXPECT_EQ(svc.raw("POST", "/sessions/s1/heartbeat", "", "Application/JSON", member.token).status,
            204);
  EXPECT_EQ(svc.raw("GET", "/projects", "", "", member.token).status, 200);
  // An unknown path stays unknown whatever its type.
  EXPECT_EQ(svc.raw("POST", "/no/such/endpoint", "x", "text/plain", member.token).status, 404);
}

}  // namespace
}  // namespace kelv::devservice::testing
