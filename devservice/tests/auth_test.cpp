// Sign-in, tokens and their expiry, consent, settings, CORS and the printed start-up lines.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "service_process.h"

namespace kelv::devservice::testing {
namespace {

TEST(Auth, SignInGivesATokenCarryingTheUserId) {
  ServiceProcess svc({"--control", "--seed-user", "Ann@Example.com:pw-1:owner"});
  ASSERT_EQ(svc.banner().size(), 1u);
  EXPECT_NE(svc.banner()[0].find("ann@example.com"), std::string::npos);

  // E-mail compared trimmed and case-insensitively, as typed into a sign-in form.
  const Reply ok = svc.post("/auth/login", {{"email", "  ann@EXAMPLE.com "}, {"password", "pw-1"}});
  ASSERT_EQ(ok.status, 200) << ok.body;
  const std::string token = ok.data()["token"];
  const json payload = jwt_payload(token);
  ASSERT_TRUE(payload["userId"].is_string());
  EXPECT_FALSE(payload["userId"].get<std::string>().empty());
  EXPECT_GT(payload["exp"].get<int64_t>(), payload["iat"].get<int64_t>());

  const Reply me = svc.get("/auth/me", token);
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.data()["email"], "ann@example.com");
  EXPECT_EQ(me.data()["role"], "owner");
  EXPECT_EQ(me.data()["id"], payload["userId"]);
  EXPECT_FALSE(me.data().contains("token")) << "a fresh token is not renewed";

  for (const json& bad : {json{{"email", "ann@example.com"}, {"password", "wrong"}},
                          json{{"email", "nobody@example.com"}, {"password", "pw-1"}}}) {
    const Reply r = svc.post("/auth/login", bad);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.data()["code"], "invalid_credentials");
    EXPECT_TRUE(r.data()["error"].is_string());
    EXPECT_FALSE(r.data().contains("token"));
  }
}

TEST(Auth, ExpiredTokenIsRefusedWithTokenExpired) {
  ServiceProcess svc({"--control", "--token-ttl", "100"});
  const auto user = svc.create_user("m@example.com");
  ASSERT_EQ(svc.get("/projects", user.token).status, 200);
  svc.advance_clock(101);
  const Reply r = svc.get("/projects", user.token);
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.data()["code"], "token_expired");
  EXPECT_EQ(svc.get("/auth/me", user.token).data()["code"], "token_expired");
}

TEST(Auth, MeRenewsATokenNearItsExpiryForTheSameUser) {
  ServiceProcess svc({"--control", "--token-ttl", "100"});
  const auto user = svc.create_user("m@example.com");
  svc.advance_clock(60);  // less than half of the lifetime left
  const Reply me = svc.get("/auth/me", user.token);
  ASSERT_EQ(me.status, 200);
  ASSERT_TRUE(me.data()["token"].is_string());
  const std::string renewed = me.data()["token"];
  EXPECT_EQ(jwt_payload(renewed)["userId"], jwt_payload(user.token)["userId"]);
  svc.advance_clock(60);  // the old token has expired, the renewed one has not
  EXPECT_EQ(svc.get("/projects", user.token).status, 401);
  EXPECT_EQ(svc.get("/projects", renewed).status, 200);
}

TEST(Auth, ForgedOrMissingTokensAreRefused) {
  ServiceProcess svc;
  const auto user = svc.create_user("m@example.com");
  std::string forged = user.token;
  forged.back() = forged.back() == 'A' ? 'B' : 'A';
  for (const std::string& t : {std::string(), std::string("garbage"), forged}) {
    const Reply r = svc.get("/projects", t);
    EXPECT_EQ(r.status, 401) << t;
    EXPECT_TRUE(r.data()["error"].is_string());
  }
  // A token signed by another run of the service (another secret) is refused too.
  ServiceProcess other;
  const auto stranger = other.create_user("m@example.com");
  EXPECT_EQ(svc.get("/projects", stranger.token).data()["code"], "invalid_token");
}

TEST(Auth, SignInsSurviveARestartOnTheSameDatabase) {
  char tmpl[] = "/tmp/kelv-devservice-XXXXXX";
  const std::filesystem::path dir = mkdtemp(tmpl);
  const std::string db = (dir / "service.db").string();
  std::string token;
  {
    ServiceProcess first({"--control", "--db", db});
    token = first.create_user("m@example.com").token;
  }
  struct stat st {};
  ASSERT_EQ(stat((db + ".secret").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the signing secret is for the owner's eyes only";
  {
    ServiceProcess second({"--db", db});
    EXPECT_EQ(second.get("/projects", token).status, 200);
  }
  std::filesystem::remove_all(dir);
}

TEST(Auth, ConsentAndSettings) {
  ServiceProcess svc;
  const auto member = svc.create_user("m@example.com");
  const auto owner = svc.create_user("o@example.com", "owner");
  EXPECT_EQ(svc.get("/auth/me", member.token).data()["consentVersion"], 0);
  EXPECT_EQ(svc.post("/auth/consent", {{"version", 1}}, member.token).status, 204);
  EXPECT_EQ(svc.get("/auth/me", member.token).data()["consentVersion"], 1);

  const json s = svc.get("/orgs/settings", member.token).data();
  EXPECT_TRUE(s["screenshotsPerBlock"].is_number_integer());
  EXPECT_TRUE(s["blurScreenshots"].is_boolean());
  EXPECT_TRUE(s["idleTimeoutMinutes"].is_number_integer());

  const json change = {{"blurScreenshots", true}, {"screenshotsPerBlock", 3}};
  EXPECT_EQ(svc.request("PATCH", "/orgs/settings", change, member.token).status, 403);
  ASSERT_EQ(svc.request("PATCH", "/orgs/settings", change, owner.token).status, 200);
  const json after = svc.get("/orgs/settings", member.token).data();
  EXPECT_EQ(after["blurScreenshots"], true);
  EXPECT_EQ(after["screenshotsPerBlock"], 3);
}

TEST(Cors, AnswersThePagesOriginsOnly) {
  ServiceProcess svc;
  for (const char* origin : {"kelv://localhost", "http://127.0.0.1:1420"}) {
    const Reply pre =
        svc.request("OPTIONS", "/sessions/start", std::nullopt, "",
                    {{"Origin", origin},
                     {"Access-Control-Request-Method", "POST"},
                     {"Access-Control-Request-Headers", "authorization,content-type"}});
    EXPECT_EQ(pre.status, 204) << origin;
    EXPECT_EQ(pre.header("Access-Control-Allow-Origin"), std::string(origin));
    const std::string allowed = pre.header("Access-Control-Allow-Headers");
    EXPECT_NE(allowed.find("Authorization"), std::string::npos);
    const Reply actual = svc.request("GET", "/projects", std::nullopt, "", {{"Origin", origin}});
    EXPECT_EQ(actual.status, 401);
    EXPECT_EQ(actual.header("Access-Control-Allow-Origin"), std::string(origin));
  }
  const Reply foreign = svc.request(
      "OPTIONS", "/projects", std::nullopt, "",
      {{"Origin", "https://elsewhere.example"}, {"Access-Control-Request-Method", "GET"}});
  EXPECT_EQ(foreign.status, 403);
  EXPECT_FALSE(foreign.has_header("Access-Control-Allow-Origin"));
}

TEST(Start, DemoSeedPrintsItsSignInAndItWorks) {
  ServiceProcess svc({"--seed", "demo", "--demo-password", "pw-demo"});
  std::vector<std::pair<std::string, std::string>> signins;
  for (const std::string& line : svc.banner()) {
    const auto colon = line.find("): ");
    const auto slash = line.find(" / ");
    if (line.rfind("demo sign-in (", 0) == 0 && colon != std::string::npos &&
        slash != std::string::npos) {
      signins.emplace_back(line.substr(colon + 3, slash - colon - 3), line.substr(slash + 3));
    }
  }
  ASSERT_EQ(signins.size(), 2u);
  for (const auto& [email, password] : signins) {
    EXPECT_EQ(password, "pw-demo");
    const Reply r = svc.post("/auth/login", {{"email", email}, {"password", password}});
    ASSERT_EQ(r.status, 200) << email;
    const std::string token = r.data()["token"];
    EXPECT_FALSE(svc.get("/projects", token).data().empty());
  }
}

TEST(Start, ControlEndpointsExistOnlyWithTheFlag) {
  ServiceProcess without(std::vector<std::string>{});
  EXPECT_EQ(without.get("/__control/requests").status, 404);
  EXPECT_EQ(without.post("/__control/users", {{"email", "a@b.c"}, {"password", "x"}}).status, 404);
  ServiceProcess with;
  EXPECT_EQ(with.get("/__control/requests").status, 200);
}

}  // namespace
}  // namespace kelv::devservice::testing
