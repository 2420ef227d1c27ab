// Screenshots: presign, upload without a token, confirm, the paged gallery and the images.
#include <gtest/gtest.h>

#include <set>

#include "service_process.h"
#include "timetext.h"

namespace kelv::devservice::testing {
namespace {

class Screenshots : public ::testing::Test {
 protected:
  Screenshots() {
    member = svc.create_user("member@example.com");
    const std::string project = svc.first_project(member.token).first;
    const Reply r =
        svc.post("/sessions/start",
                 {{"id", "s1"}, {"startedAt", "2025-01-01T09:00:00.000Z"}, {"projectId", project}},
                 member.token);
    if (r.status != 201) throw std::runtime_error(r.body);
  }

  // The core's three steps; returns the confirm answer.
  Reply upload(const std::string& taken_at, const std::string& bytes, uint32_t monitor = 0) {
    const Reply p = svc.post(
        "/screenshots/presign",
        {{"monitorIndex", monitor}, {"sessionId", "s1"}, {"takenAt", taken_at}}, member.token);
    EXPECT_EQ(p.status, 200) << p.body;
    const std::string url = p.data()["uploadUrl"];
    const std::string key = p.data()["r2Key"];
    EXPECT_EQ(url.rfind(svc.base(), 0), 0u) << url;
    const Reply put = svc.raw("PUT", url.substr(svc.base().size()), bytes, "image/webp");
    EXPECT_EQ(put.status / 100, 2) << put.body;
    return svc.post("/screenshots/confirm",
                    {{"blurred", false},
                     {"monitorIndex", monitor},
                     {"r2Key", key},
                     {"sequenceNo", 0},
                     {"sessionId", "s1"},
                     {"takenAt", taken_at}},
                    member.token);
  }

  ServiceProcess svc;
  ServiceProcess::User member;
};

TEST_F(Screenshots, UploadedImageIsListedAndServed) {
  const std::string bytes = "RIFF\x10\x00\x00\x00WEBPVP8 fake image bytes";
  const Reply c = upload("2025-01-01T09:05:00.000Z", bytes, 1);
  ASSERT_EQ(c.status, 201) << c.body;

  const json page =
      svc.get("/screenshots?from=2025-01-01T00:00:00.000Z&limit=6", member.token).data();
  ASSERT_EQ(page["items"].size(), 1u);
  const json item = page["items"][0];
  EXPECT_EQ(item["takenAt"], "2025-01-01T09:05:00.000Z");
  EXPECT_EQ(item["monitorIndex"], 1);
  EXPECT_TRUE(item["project"].is_string());
  EXPECT_TRUE(item["activityPct"].is_number());
  EXPECT_TRUE(page["nextCursor"].is_null());

  // The image is reachable without a token (an <img> cannot send one) but only by its link.
  const std::string url = item["url"];
  const Reply img = svc.raw("GET", url.substr(svc.base().size()), "", "");
  EXPECT_EQ(img.status, 200);
  EXPECT_EQ(img.body, bytes);
  EXPECT_EQ(img.content_type, "image/webp");
  std::string forged = url;
  forged.back() = forged.back() == 'A' ? 'B' : 'A';
  EXPECT_EQ(svc.raw("GET", forged.substr(svc.base().size()), "", "").status, 403);

  // Another member sees none of it and cannot confirm onto the session.
  const auto other = svc.create_user("other@example.com");
  EXPECT_TRUE(
      svc.get("/screenshots?from=2025-01-01T00:00:00.000Z", other.token).data()["items"].empty());
  EXPECT_EQ(
      svc.post("/screenshots/presign",
               {{"monitorIndex", 0}, {"sessionId", "s1"}, {"takenAt", "2025-01-01T09:05:00.000Z"}},
               other.token)
          .status,
      404);
}

TEST_F(Screenshots, ConfirmNeedsTheUploadAndIsIdempotent) {
  const Reply p =
      svc.post("/screenshots/presign",
               {{"monitorIndex", 0}, {"sessionId", "s1"}, {"takenAt", "2025-01-01T09:05:00.000Z"}},
               member.token);
  const json confirm = {
      {"blurred", true}, {"monitorIndex", 0}, {"r2Key", p.data()["r2Key"]},
      {"sequenceNo", 0}, {"sessionId", "s1"}, {"takenAt", "2025-01-01T09:05:00.000Z"}};
  EXPECT_EQ(svc.post("/screenshots/confirm", confirm, member.token).status, 409);
  const std::string path = p.data()["uploadUrl"].get<std::string>().substr(svc.base().size());
  EXPECT_EQ(svc.raw("PUT", path, "bytes", "text/plain").status, 415);
  EXPECT_EQ(svc.raw("PUT", "/uploads/" + std::string(48, 'a'), "bytes", "image/webp").status, 404);
  ASSERT_EQ(svc.raw("PUT", path, "bytes", "image/webp").status, 204);
  const Reply first = svc.post("/screenshots/confirm", confirm, member.token);
  EXPECT_EQ(first.status, 201);
  const Reply again = svc.post("/screenshots/confirm", confirm, member.token);
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.data()["id"], first.data()["id"]);
  EXPECT_EQ(svc.raw("PUT", path, "other", "image/webp").status, 409);
  json wrong_key = confirm;
  wrong_key["r2Key"] = "screenshots/s1/none.webp";
  EXPECT_EQ(svc.post("/screenshots/confirm", wrong_key, member.token).status, 404);
}

TEST_F(Screenshots, PagesWalkTheRangeNewestFirstWithoutGapsOrRepeats) {
  // Two shots share a time stamp (two monitors): the cursor must still tell them apart.
  const std::vector<std::string> times = {"2025-01-01T09:01:00.000Z", "2025-01-01T09:02:00.000Z",
                                          "2025-01-01T09:03:00.000Z", "2025-01-01T09:03:00.000Z",
                                          "2025-01-01T09:04:00.000Z", "2025-01-01T11:00:00.000Z"};
  for (size_t i = 0; i < times.size(); ++i) {
    ASSERT_EQ(upload(times[i], "img" + std::to_string(i), static_cast<uint32_t>(i % 2)).status,
              201);
  }
  std::vector<std::string> seen_times;
  std::set<std::string> ids;
  std::string cursor;
  int pages = 0;
  do {
    httplib::Params params = {
        {"from", "2025-01-01T09:00:00.000Z"}, {"to", "2025-01-01T10:00:00.000Z"}, {"limit", "2"}};
    if (!cursor.empty()) params.emplace("cursor", cursor);
    const Reply r =
        svc.get("/screenshots?" + httplib::detail::params_to_query_str(params), member.token);
    ASSERT_EQ(r.status, 200) << r.body;
    const json page = r.data();
    ASSERT_TRUE(page["items"].is_array()) << r.body;
    for (const json& item : page["items"]) {
      seen_times.push_back(item["takenAt"]);
      EXPECT_TRUE(ids.insert(item["id"]).second) << "repeated " << item["id"];
    }
    cursor = page["nextCursor"].is_null() ? "" : page["nextCursor"].get<std::string>();
    ASSERT_LT(++pages, 10);
  } while (!cursor.empty());
  EXPECT_EQ(pages, 3);
  EXPECT_EQ(seen_times,
            (std::vector<std::string>{"2025-01-01T09:04:00.000Z", "2025-01-01T09:03:00.000Z",
                                      "2025-01-01T09:03:00.000Z", "2025-01-01T09:02:00.000Z",
                                      "2025-01-01T09:01:00.000Z"}));

  for (const char* bad : {"limit=0", "limit=abc", "limit=1000", "cursor=%%%", "cursor=bm9jb2xvbg",
                          "from=yesterday"}) {
    EXPECT_EQ(svc.get(std::string("/screenshots?") + bad, member.token).status, 400) << bad;
  }
}

}  // namespace
}  // namespace kelv::devservice::testing
