// Work sessions: the one-live-session rule across devices, stop, heartbeat and abandonment,
// manual requests, idle decisions, and the listing by time range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "service_process.h"
#include "timetext.h"

namespace kelv::devservice::testing {
namespace {

// Times the service took itself ("now" of a request) differ from the test's reading of the
// clock by the few milliseconds the requests took.
void expect_near(const json& text, const std::string& expected) {
  ASSERT_TRUE(text.is_string());
  EXPECT_LT(std::llabs(*parse_time_ms(text.get<std::string>()) - *parse_time_ms(expected)), 2000)
      << text << " vs " << expected;
}

class Sessions : public ::testing::Test {
 protected:
  Sessions() : svc({"--control", "--abandon-after", "300"}) {
    member = svc.create_user("member@example.com");
    std::tie(project, task) = svc.first_project(member.token);
  }

  std::string now_text(int64_t offset_secs = 0) const {
    const json c = svc.get("/__control/clock").data();
    return format_time_ms(*parse_time_ms(c["now"].get<std::string>()) + offset_secs * 1000);
  }

  Reply start(const std::string& id, const std::string& device, const std::string& token = "") {
    json body = {{"id", id},       {"startedAt", now_text()}, {"projectId", project},
                 {"taskId", task}, {"platform", "windows"},   {"appVersion", "0.1.14"}};
    if (!device.empty()) body["deviceId"] = device;
    return svc.post("/sessions/start", body, token.empty() ? member.token : token);
  }

  // Moves the clock on while the session keeps sending heartbeats, as a running client does.
  void advance_alive(const std::string& id, int64_t secs) {
    for (int64_t left = secs; left > 0; left -= 200) {
      svc.advance_clock(std::min<int64_t>(200, left));
      ASSERT_EQ(svc.post("/sessions/" + id + "/heartbeat", json::object(), member.token).status,
                204);
    }
  }

  json listed(const std::string& id) {
    for (const json& s : svc.get("/sessions?from=" + now_text(-86400), member.token).data()) {
      if (s["id"] == id) return s;
    }
    return nullptr;
  }

  ServiceProcess svc;
  ServiceProcess::User member;
  std::string project, task;
};

TEST_F(Sessions, AnotherDeviceIsRefusedWhileASessionIsLive) {
  ASSERT_EQ(start("sess-a", "device-1").status, 201);
  const Reply other = start("sess-b", "device-2");
  EXPECT_EQ(other.status, 409);
  std::string text = other.data()["error"];
  std::transform(text.begin(), text.end(), text.begin(), ::tolower);
  EXPECT_NE(text.find("another device"), std::string::npos) << text;

  // The same device starting anew ends its previous session (its stop may still be on its way).
  ASSERT_EQ(start("sess-c", "device-1").status, 201);
  EXPECT_FALSE(listed("sess-a")["endedAt"].is_null());
  EXPECT_TRUE(listed("sess-c")["endedAt"].is_null());

  // Once stopped, another device may start.
  EXPECT_EQ(svc.post("/sessions/sess-c/stop", {{"endReason", "stopped"}}, member.token).status,
            204);
  EXPECT_EQ(start("sess-b", "device-2").status, 201);
  // A retried registration of the same id is not a conflict.
  EXPECT_EQ(start("sess-b", "device-2").status, 200);
  // Without a device id there is no proof of another device: the new session takes over.
  EXPECT_EQ(start("sess-d", "").status, 201);
  EXPECT_FALSE(listed("sess-b")["endedAt"].is_null());
}

TEST_F(Sessions, StopAnswers404And409AsTheClientExpects) {
  ASSERT_EQ(start("sess-a", "d").status, 201);
  EXPECT_EQ(svc.post("/sessions/sess-a/stop", {{"endReason", "stopped"}}, member.token).status,
            204);
  EXPECT_EQ(svc.post("/sessions/sess-a/stop", {{"endReason", "stopped"}}, member.token).status,
            409);
  EXPECT_EQ(svc.post("/sessions/nope/stop", {{"endReason", "stopped"}}, member.token).status, 404);
  EXPECT_EQ(svc.post("/sessions/sess-a/heartbeat", json::object(), member.token).status, 409);

  // Another member's session looks exactly like an unknown one.
  const auto other = svc.create_user("other@example.com");
  EXPECT_EQ(svc.post("/sessions/sess-a/stop", {{"endReason", "stopped"}}, other.token).status, 404);
  EXPECT_EQ(svc.get("/sessions/sess-a", other.token).status, 404);
  EXPECT_TRUE(svc.get("/sessions?from=" + now_text(-3600), other.token).data().empty());
}

TEST_F(Sessions, SilentSessionIsAbandonedAndCanBeDecided) {
  ASSERT_EQ(start("sess-a", "d").status, 201);
  svc.advance_clock(200);
  ASSERT_EQ(svc.post("/sessions/sess-a/heartbeat", json::object(), member.token).status, 204);
  const std::string last_seen = now_text();
  svc.advance_clock(301);

  const json s = listed("sess-a");
  EXPECT_EQ(s["abandoned"], true);
  EXPECT_TRUE(s["endedAt"].is_null());
  expect_near(s["effectiveEndAt"], last_seen);
  EXPECT_EQ(s["workedSeconds"], 200);

  // An abandoned session no longer blocks another device.
  ASSERT_EQ(start("sess-b", "other-device").status, 201);
  ASSERT_EQ(svc.post("/sessions/sess-b/stop", {{"endReason", "stopped"}}, member.token).status,
            204);

  // Deciding it as an abrupt exit ends it where it was last seen; discard hides it.
  ASSERT_EQ(svc.post("/sessions/sess-a/stop", {{"endReason", "abrupt_exit"}, {"discard", false}},
                     member.token)
                .status,
            204);
  const json kept = listed("sess-a");
  expect_near(kept["endedAt"], last_seen);
  EXPECT_EQ(kept["workedSeconds"], 200);

  ASSERT_EQ(start("sess-c", "d").status, 201);
  svc.advance_clock(400);
  ASSERT_EQ(svc.post("/sessions/sess-c/stop", {{"endReason", "abrupt_exit"}, {"discard", true}},
                     member.token)
                .status,
            204);
  EXPECT_TRUE(listed("sess-c").is_null());
}

TEST_F(Sessions, HeartbeatRevivesASessionThatWasOnlyOutOfReach) {
  ASSERT_EQ(start("sess-a", "d").status, 201);
  svc.advance_clock(301);
  EXPECT_EQ(listed("sess-a")["abandoned"], true);
  ASSERT_EQ(svc.post("/sessions/sess-a/heartbeat", json::object(), member.token).status, 204);
  const json s = listed("sess-a");
  EXPECT_EQ(s["abandoned"], false);
  EXPECT_FALSE(s.contains("effectiveEndAt"));
}

TEST_F(Sessions, ListingReturnsOverlappingSessionsWithTheirFields) {
  ASSERT_EQ(start("sess-a", "d").status, 201);
  EXPECT_EQ(listed("sess-a")["isLiveSession"], true);
  advance_alive("sess-a", 600);
  ASSERT_EQ(svc.post("/sessions/sess-a/stop", {{"endReason", "stopped"}}, member.token).status,
            204);
  const std::string after = now_text(60);

  const json s = listed("sess-a");
  ASSERT_FALSE(s.is_null());
  for (const char* key :
       {"id", "projectId", "taskId", "startedAt", "endedAt", "workedSeconds", "idleSpans",
        "isManual", "isLiveSession", "tamperSuspected", "project", "task"}) {
    EXPECT_TRUE(s.contains(key)) << key;
  }
  EXPECT_EQ(s["workedSeconds"], 600);
  EXPECT_EQ(s["isManual"], false);
  EXPECT_EQ(s["isLiveSession"], false);
  EXPECT_TRUE(s["project"]["name"].is_string());
  EXPECT_TRUE(s["task"]["title"].is_string());
  EXPECT_FALSE(s.contains("approvalState"));

  EXPECT_TRUE(svc.get("/sessions?from=" + after, member.token).data().empty());
  EXPECT_EQ(svc.get("/sessions?from=" + now_text(-700) + "&to=" + now_text(-500), member.token)
                .data()
                .size(),
            1u);
}

TEST_F(Sessions, IdleSpansAreLeftOutUntilKept) {
  ASSERT_EQ(start("sess-a", "d").status, 201);
  const std::string from = now_text(60), to = now_text(360);
  advance_alive("sess-a", 900);
  const json span = {{"sessionId", "sess-a"}, {"fromISO", from}, {"toISO", to}};
  ASSERT_EQ(svc.post("/sync/discard-idle", span, member.token).status, 204);
  json s = listed("sess-a");
  EXPECT_EQ(s["workedSeconds"], 600);
  ASSERT_EQ(s["idleSpans"].size(), 1u);
  EXPECT_EQ(s["idleSpans"][0]["from"], from);
  EXPECT_EQ(s["idleSpans"][0]["to"], to);

  ASSERT_EQ(svc.post("/sync/keep-idle", span, member.token).status, 204);
  s = listed("sess-a");
  EXPECT_EQ(s["workedSeconds"], 900);
  EXPECT_TRUE(s["idleSpans"].empty());
}

TEST_F(Sessions, ManualRequestsArePendingForMembersAndCountedForOwners) {
  const json request = {{"projectId", project},
                        {"startedAt", now_text(-7200)},
                        {"endedAt", now_text(-3600)},
                        {"manualReason", "Workshop away from the desk"}};
  const Reply r = svc.post("/sessions/manual", request, member.token);
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(r.data()["isManual"], true);
  EXPECT_EQ(r.data()["approvalState"], "pending");
  EXPECT_EQ(r.data()["workedSeconds"], 3600);

  // Overlapping time already logged is refused; a rejected entry no longer blocks.
  EXPECT_EQ(svc.post("/sessions/manual", request, member.token).status, 409);
  ASSERT_EQ(svc.post("/__control/sessions/" + r.data()["id"].get<std::string>() + "/review",
                     {{"approvalState", "rejected"}})
                .status,
            200);
  EXPECT_EQ(svc.post("/sessions/manual", request, member.token).status, 201);

  const auto owner = svc.create_user("owner@example.com", "owner");
  const Reply o = svc.post("/sessions/manual", request, owner.token);
  ASSERT_EQ(o.status, 201);
  EXPECT_EQ(o.data()["approvalState"], "approved");

  struct Case {
    int64_t from, to;
  };
  const int64_t base = *parse_time_ms(now_text());
  for (const Case c : {Case{-3600, -3600}, Case{-100000, -100}, Case{-60, 3600},
                       Case{-91 * 86400, -91 * 86400 + 60}}) {
    json bad = request;
    bad["startedAt"] = format_time_ms(base + c.from * 1000);
    bad["endedAt"] = format_time_ms(base + c.to * 1000);
    EXPECT_EQ(svc.post("/sessions/manual", bad, owner.token).status, 400) << c.from << " " << c.to;
  }
}

TEST_F(Sessions, NotesAreStoredForOwnSessionsOnly) {
  ASSERT_EQ(start("sess-a", "d").status, 201);
  EXPECT_EQ(svc.post("/sessions/sess-a/notes", {{"body", "Fixed the build"}}, member.token).status,
            201);
  EXPECT_EQ(svc.post("/sessions/sess-a/notes", {{"body", "   "}}, member.token).status, 400);
  const auto other = svc.create_user("other@example.com");
  EXPECT_EQ(svc.post("/sessions/sess-a/notes", {{"body", "x"}}, other.token).status, 404);
}

}  // namespace
}  // namespace kelv::devservice::testing
