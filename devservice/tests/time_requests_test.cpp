// Time requests: what POST /sessions/manual refuses and with which text, what it accepts at the
// edges, and an owner's decision on a member's pending request.
#include <gtest/gtest.h>

#include <functional>

#include "service_process.h"
#include "timetext.h"

namespace kelv::devservice::testing {
namespace {

constexpr int64_t kMin = 60;
constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 86400;

class TimeRequests : public ::testing::Test {
 protected:
  TimeRequests() {
    member = svc.create_user("member@example.com", "member", "secret-pass", "Member org");
    std::tie(project, task) = svc.first_project(member.token);
    const json owner_body = {{"email", "owner@example.com"},
                             {"password", "secret-pass"},
                             {"role", "owner"},
                             {"orgId", member.org_id}};
    const Reply o = svc.post("/__control/users", owner_body);
    if (o.status != 201) throw std::runtime_error(o.body);
    owner_token = o.data()["token"];
    const json other_project =
        svc.post("/__control/projects", {{"name", "Second"},
                                         {"orgId", member.org_id},
                                         {"tasks", {{{"title", "Elsewhere"}}}}})
            .data();
    second_task = other_project["tasks"][0]["id"];
    archived = svc.post("/__control/projects",
                        {{"name", "Old"}, {"orgId", member.org_id}, {"archived", true}})
                   .data()["id"];
    foreign_project =
        svc.first_project(svc.create_user("other@example.com", "member", "pw", "Other org").token)
            .first;
    now = *parse_time_ms(svc.get("/__control/clock").data()["now"].get<std::string>()) / 1000;
  }

  std::string at(int64_t offset_secs) const { return format_time_ms((now + offset_secs) * 1000); }

  json request(int64_t from, int64_t to,
               const std::string& reason = "Workshop away from the desk") {
    return {{"projectId", project},
            {"taskId", task},
            {"startedAt", at(from)},
            {"endedAt", at(to)},
            {"manualReason", reason}};
  }

  std::string create(int64_t from, int64_t to, const std::string& token) {
    const Reply r = svc.post("/sessions/manual", request(from, to), token);
    if (r.status != 201) throw std::runtime_error(r.body);
    return r.data()["id"];
  }

  // A tracked session from `from` until now.
  void tracked(const std::string& id, int64_t from) {
    ASSERT_EQ(svc.post("/sessions/start",
                       {{"id", id}, {"startedAt", at(from)}, {"projectId", project}}, member.token)
                  .status,
              201);
    ASSERT_EQ(
        svc.post("/sessions/" + id + "/stop", {{"endReason", "stopped"}}, member.token).status,
        204);
  }

  json summary_since(int64_t from) {
    return svc.get("/reports/summary?from=" + at(from), member.token).data();
  }

  ServiceProcess svc;
  ServiceProcess::User member;
  std::string owner_token, project, task, second_task, archived, foreign_project;
  int64_t now = 0;
};

TEST_F(TimeRequests, RefusalsCarryATextTheDialogCanShow) {
  // Time already logged: tracked until now from three hours ago, and requests that are pending,
  // approved and rejected earlier on.
  tracked("tracked-1", -3 * kHour);
  create(-10 * kHour, -9 * kHour, member.token);
  const std::string approved = create(-14 * kHour, -13 * kHour, member.token);
  ASSERT_EQ(svc.post("/__control/sessions/" + approved + "/review", {{"approvalState", "approved"}})
                .status,
            200);
  const std::string rejected = create(-12 * kHour, -11 * kHour, member.token);
  ASSERT_EQ(svc.post("/__control/sessions/" + rejected + "/review", {{"approvalState", "rejected"}})
                .status,
            200);

  using Edit = std::function<void(json&)>;
  const auto times = [this](int64_t from, int64_t to) -> Edit {
    return [this, from, to](json& b) {
      b["startedAt"] = at(from);
      b["endedAt"] = at(to);
    };
  };
  const auto set = [](const char* field, json value) -> Edit {
    return [field, value](json& b) { b[field] = value; };
  };
  const auto drop = [](const char* field) -> Edit { return [field](json& b) { b.erase(field); }; };
  struct Case {
    const char* name;
    Edit edit;
    int status;
    const char* text;  // part of the error text; empty: any text
  };
  const Case cases[] = {
      {"no project", drop("projectId"), 400, "Choose a project."},
      {"empty project", set("projectId", ""), 400, "Choose a project."},
      {"unknown project", set("projectId", "no-such-project"), 404, "Project not found."},
      {"another organisation's project", set("projectId", foreign_project), 404,
       "Project not found."},
      {"archived project",
       [&](json& b) {
         b["projectId"] = archived;
         b.erase("taskId");
       },
       409, "archived"},
      {"task of another project", set("taskId", second_task), 404, "Task not found."},
      {"unknown task", set("taskId", "no-such-task"), 404, "Task not found."},
      {"task not a text", set("taskId", 7), 400, ""},
      {"no reason", drop("manualReason"), 400, "Give a reason"},
      {"blank reason", set("manualReason", " \t\n "), 400, "Give a reason"},
      {"reason of 501 characters", set("manualReason", std::string(501, 'x')), 400,
       "at most 500 characters"},
      {"equal times", times(-20 * kHour, -20 * kHour), 400, "The end has to be after the start."},
      {"reversed times", times(-19 * kHour, -20 * kHour), 400,
       "The end has to be after the start."},
      {"ends in the future", times(-30 * kMin, 30 * kMin), 400, "ends in the future"},
      {"longer than 24 hours", times(-50 * kHour, -26 * kHour + 1), 400, "24 hours"},
      {"starts 91 days ago", times(-91 * kDay, -91 * kDay + kHour), 400, "90 days"},
      {"overlaps tracked time", times(-4 * kHour, -2 * kHour), 409, "overlaps time already logged"},
      {"overlaps a pending request", times(-9 * kHour - 30 * kMin, -8 * kHour - 30 * kMin), 409,
       "overlaps time already logged"},
      {"inside an approved request", times(-13 * kHour - 50 * kMin, -13 * kHour - 10 * kMin), 409,
       "overlaps time already logged"},
      {"start not a time", set("startedAt", "yesterday at nine"), 400, ""},
      {"end missing", drop("endedAt"), 400, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json body = request(-20 * kHour, -19 * kHour);
    c.edit(body);
    const Reply r = svc.post("/sessions/manual", body, member.token);
    EXPECT_EQ(r.status, c.status) << r.body;
    const json d = r.data();
    ASSERT_TRUE(d["error"].is_string()) << r.body;
    const std::string text = d["error"];
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text, "The request could not be read.");
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
  }

  // Requests that are not JSON objects, or carry no token.
  EXPECT_EQ(
      svc.raw("POST", "/sessions/manual", "not json", "application/json", member.token).status,
      400);
  EXPECT_EQ(svc.post("/sessions/manual", request(-20 * kHour, -19 * kHour)).status, 401);

  // Nothing refused was stored: the member's day still lists only what was set up.
  EXPECT_EQ(svc.get("/sessions?from=" + at(-100 * kDay), member.token).data().size(), 4u);

  // The edges that are allowed.
  struct Accepted {
    const char* name;
    int64_t from, to;
    std::string reason;
  };
  std::string wide;
  for (int i = 0; i < 500; ++i) wide += "\xC3\xA9";  // é, two bytes in UTF-8
  const Accepted accepted[] = {
      {"over a rejected request", -12 * kHour, -11 * kHour, "Redone"},
      {"touching a pending request", -9 * kHour, -8 * kHour, "Right after"},
      {"exactly 24 hours", -70 * kHour, -46 * kHour, "Off-site day"},
      {"500 characters of two bytes each", -80 * kHour, -79 * kHour, wide},
      {"89 days ago", -89 * kDay, -89 * kDay + kHour, "Old workshop"},
  };
  for (const Accepted& a : accepted) {
    SCOPED_TRACE(a.name);
    const Reply r =
        svc.post("/sessions/manual", request(a.from, a.to, "  " + a.reason + "  "), member.token);
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.data()["approvalState"], "pending");
    EXPECT_EQ(r.data()["manualReason"], a.reason);
    EXPECT_EQ(r.data()["workedSeconds"], a.to - a.from);
  }
}

// A reason that shows nothing is no reason, whatever kind of space it is made of: pasted
// text, phones and input methods bring no-break, typographic and ideographic spaces, and some
// characters show nothing at all.
TEST_F(TimeRequests, AReasonOfUnicodeSpacesIsBlank) {
  const char* const blank[] = {
      "\u00A0",                    // no-break space
      "\u2002\u2003\u2009\u200A",  // en, em, thin and hair spaces
      "\u3000\u3000",              // ideographic spaces
      "\u202F\u205F",              // narrow no-break and mathematical spaces
      "\u2028\u2029",              // line and paragraph separators
      "\u1680\u0085",              // Ogham space mark, next line
      "\u200B\u2060\uFEFF",        // zero-width space, word joiner, byte-order mark
      " \t\u00A0\r\n\u3000 \v\f",  // mixed with ASCII whitespace
  };
  for (const char* reason : blank) {
    SCOPED_TRACE(json(reason).dump(-1, ' ', true));
    const Reply r =
        svc.post("/sessions/manual", request(-20 * kHour, -19 * kHour, reason), member.token);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_NE(r.data().value("error", "").find("Give a reason"), std::string::npos) << r.body;
  }
  EXPECT_EQ(svc.get("/sessions?from=" + at(-100 * kDay), member.token).data().size(), 0u);

  // Around words they are trimmed like any space; inside, and other letters, are kept.
  const Reply r = svc.post("/sessions/manual",
                           request(-20 * kHour, -19 * kHour,
                                   "\u3000\u00A0Client\u00A0call \u2014 \u65E5\u672C\u200B\u2029"),
                           member.token);
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(r.data()["manualReason"], "Client\u00A0call \u2014 \u65E5\u672C");
}

TEST_F(TimeRequests, AnOwnerDecidesPendingRequestsOfTheirOrganisationOnly) {
  const std::string first = create(-10 * kHour, -9 * kHour, member.token);
  const std::string second = create(-8 * kHour, -7 * kHour, member.token);
  const int64_t manual_before = summary_since(-kDay)["manualSeconds"];
  EXPECT_EQ(manual_before, 0);

  // Members may neither list nor decide; another organisation's owner sees nothing of ours.
  EXPECT_EQ(svc.get("/approvals", member.token).status, 403);
  EXPECT_EQ(
      svc.post("/sessions/" + first + "/review", {{"decision", "approved"}}, member.token).status,
      403);
  const auto stranger = svc.create_user("boss@elsewhere.example", "owner", "pw", "Elsewhere");
  EXPECT_TRUE(svc.get("/approvals", stranger.token).data().empty());
  EXPECT_EQ(
      svc.post("/sessions/" + first + "/review", {{"decision", "approved"}}, stranger.token).status,
      404);

  const json pending = svc.get("/approvals", owner_token).data();
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0]["id"], first);
  EXPECT_EQ(pending[0]["member"]["email"], "member@example.com");
  EXPECT_EQ(pending[0]["approvalState"], "pending");

  EXPECT_EQ(svc.post("/sessions/" + first + "/review", {{"decision", "maybe"}}, owner_token).status,
            400);
  const Reply ok =
      svc.post("/sessions/" + first + "/review", {{"decision", "approved"}}, owner_token);
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.data()["approvalState"], "approved");
  const Reply no =
      svc.post("/sessions/" + second + "/review", {{"decision", "rejected"}}, owner_token);
  ASSERT_EQ(no.status, 200) << no.body;
  EXPECT_EQ(no.data()["approvalState"], "rejected");

  // Decided once; the member sees the outcome, and only the approved hour counts.
  EXPECT_EQ(
      svc.post("/sessions/" + first + "/review", {{"decision", "rejected"}}, owner_token).status,
      409);
  EXPECT_TRUE(svc.get("/approvals", owner_token).data().empty());
  EXPECT_EQ(summary_since(-kDay)["manualSeconds"], kHour);
  std::map<std::string, std::string> states;
  for (const json& s : svc.get("/sessions?from=" + at(-kDay), member.token).data()) {
    states[s["id"]] = s["approvalState"];
  }
  EXPECT_EQ(states[first], "approved");
  EXPECT_EQ(states[second], "rejected");

  // Tracked sessions are not requests.
  tracked("tracked-1", -2 * kHour);
  EXPECT_EQ(svc.post("/sessions/tracked-1/review", {{"decision", "approved"}}, owner_token).status,
            409);
}

TEST_F(TimeRequests, ARequestOverlappedSinceByTrackedTimeCannotBeApproved) {
  const std::string request_id = create(-5 * kHour, -4 * kHour, member.token);
  tracked("tracked-1", -5 * kHour - 30 * kMin);  // tracking is not held back by a request
  const Reply r =
      svc.post("/sessions/" + request_id + "/review", {{"decision", "approved"}}, owner_token);
  EXPECT_EQ(r.status, 409);
  EXPECT_NE(r.data()["error"].get<std::string>().find("reject it instead"), std::string::npos);
  EXPECT_EQ(svc.post("/sessions/" + request_id + "/review", {{"decision", "rejected"}}, owner_token)
                .status,
            200);
}

TEST_F(TimeRequests, AnOwnersOwnRequestCountsAtOnce) {
  const Reply r = svc.post("/sessions/manual", request(-3 * kHour, -2 * kHour), owner_token);
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(r.data()["approvalState"], "approved");
  EXPECT_EQ(r.data()["isManual"], true);
  EXPECT_EQ(r.data()["isLiveSession"], false);
  EXPECT_TRUE(svc.get("/approvals", owner_token).data().empty());
}

}  // namespace
}  // namespace kelv::devservice::testing
