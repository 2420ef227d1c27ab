// The upload protocol and the directory flush against the reference service over real HTTP,
// with the service's faults scripted.
#include <gtest/gtest.h>

#include "support/observed_http.h"
#include "support/queued_blocks.h"
#include "support/sync_fixture.h"
#include "sync/queue_files.h"
#include "sync/upload.h"
#include "util/crypto.h"

namespace kelv::sync {
namespace {

using test::json;
namespace fs = std::filesystem;

constexpr std::chrono::seconds kTimeout{20};

class Flush : public test::SyncFixture {
 protected:
  void SetUp() override {
    SyncFixture::SetUp();
    user_ = sign_in();
    static int n = 0;
    sid_ = "sess-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
    service().start_session(user_, sid_, "2025-01-01T10:00:00.000Z");
    dir_ = queue_dir();
    fs::create_directories(dir_);
    service().clear_requests();
  }
  std::expected<void, std::string> flush(bool keep_unknown = false) {
    return test::as_text(sync_engine().flush_dir(
        dir_, {.backend = test::dev_origin(), .token = user_.token}, kTimeout, keep_unknown));
  }
  std::vector<uint32_t> posted_seqs() const {
    std::vector<uint32_t> out;
    for (auto& b : service().bodies_of("POST", "/sync/activity"))
      out.push_back(b["block"].is_object() ? b["block"].value("sequenceNo", 99999u) : 99999u);
    return out;
  }
  size_t count(const std::string& method, const std::string& path_prefix) const {
    size_t n = 0;
    for (auto& r : service().requests())
      if (r.value("method", "") == method && r.value("path", "").rfind(path_prefix, 0) == 0) ++n;
    return n;
  }
  bool exists(const std::string& name) const { return fs::exists(dir_ / name); }
  std::vector<std::string> file_names_of_queue() const { return test::file_names(dir_); }

  test::DevService::User user_;
  std::string sid_;
  fs::path dir_;
};

TEST_F(Flush, BlocksGoInSequenceOrderAndAFileWithoutSeqGoesLast) {
  test::queue_block_file(dir_, sid_, 10);
  test::queue_block_file(dir_, sid_, 2);
  auto no_seq = json::parse(
      record::block_file_text({{}, test::sealed_block(sid_, 3), false, 3, sid_, {}, {}}));
  no_seq.erase("seq");
  test::queue_raw_block(dir_, ("block-" + sid_ + "-x.json"), no_seq);
  test::queue_block_file(dir_, sid_, 7);

  ASSERT_TRUE(flush().has_value());
  EXPECT_EQ(posted_seqs(), (std::vector<uint32_t>{2, 7, 10, 3}));
  EXPECT_EQ(count_blocks(dir_), 0u);
}

TEST_F(Flush, RequestFrameAndBodiesInAscendingOrder) {
  test::queue_block_file(dir_, sid_, 0, 1, {{"firefox", 30}});
  ASSERT_TRUE(flush().has_value());
  const auto reqs = service().requests();
  ASSERT_EQ(reqs.size(), 5u);  // activity, presign, PUT, confirm, app usage
  for (const auto& r : reqs) {
    SCOPED_TRACE(r.value("path", ""));
    const auto& h = r["headers"];
    if (r["method"] == "PUT") {
      EXPECT_FALSE(h.contains("Authorization"));
      EXPECT_EQ(h.value("Content-Type", ""), "image/webp");
      // The picture's bytes, binary: the service's log keeps them in base64.
      EXPECT_EQ(r.value("bodyBase64", ""),
                util::base64_encode(test::webp_bytes("shot-" + sid_ + "-0-0.webp")));
      continue;
    }
    EXPECT_EQ(h.value("Authorization", ""), "Bearer " + user_.token);
    EXPECT_EQ(h.value("Content-Type", ""), "application/json");
    // nlohmann's own dump sorts members at every level: the text must already be that.
    const std::string body = r.value("body", "");
    EXPECT_EQ(body, json::parse(body).dump());
  }
  EXPECT_EQ(reqs[0]["path"], "/sync/activity");
  EXPECT_EQ(reqs[1]["path"], "/screenshots/presign");
  EXPECT_EQ(reqs[3]["path"], "/screenshots/confirm");
  EXPECT_EQ(reqs[4]["path"], "/sync/app-usage");
  const json confirm = json::parse(reqs[3].value("body", ""));
  EXPECT_EQ(confirm["sequenceNo"], 0);
  EXPECT_EQ(confirm["blurred"], false);
  EXPECT_FALSE(confirm.value("r2Key", "").empty());
  EXPECT_EQ(file_names_of_queue(), std::vector<std::string>{});
}

TEST_F(Flush, UnknownSessionWaitsAWeekInTheAccountQueueAndStaysInLegacy) {
  // A session the service does not know yet (its registration may still be on the way) keeps
  // its block; one that stayed unknown for more than a week is given up.
  const auto a = test::queue_block_file(dir_, "sess-unknown", 1, 2);
  ASSERT_TRUE(flush().has_value());
  EXPECT_TRUE(exists("block-sess-unknown-1.json"));
  for (auto& f : a.shot_files) EXPECT_TRUE(exists(f));

  // The age is measured on the engine's clock: exactly a week still waits, a second more is
  // given up.
  const auto aged = [&](int64_t age_secs) {
    const std::chrono::sys_seconds at{std::chrono::seconds(clock_.wall_secs() - age_secs)};
    std::filesystem::last_write_time(dir_ / "block-sess-unknown-1.json",
                                     std::chrono::file_clock::from_sys(at));
  };
  aged(604800);
  ASSERT_TRUE(flush().has_value());
  EXPECT_TRUE(exists("block-sess-unknown-1.json"));
  aged(604801);
  ASSERT_TRUE(flush().has_value());
  EXPECT_FALSE(exists("block-sess-unknown-1.json"));
  for (auto& f : a.shot_files) EXPECT_FALSE(exists(f));

  test::queue_block_file(dir_, "sess-unknown", 1, 2);
  test::queue_block_file(dir_, sid_, 2);
  service().clear_requests();
  ASSERT_TRUE(flush(/*keep_unknown=*/true).has_value());
  EXPECT_TRUE(exists("block-sess-unknown-1.json"));
  EXPECT_TRUE(exists("shot-sess-unknown-1-0.webp"));
  EXPECT_TRUE(exists("shot-sess-unknown-1-1.webp"));
  EXPECT_FALSE(exists(("block-" + sid_ + "-2.json")));  // the flush went on with the next file
  EXPECT_EQ(posted_seqs(), (std::vector<uint32_t>{1, 2}));
}

TEST_F(Flush, ServerErrorOnSecondOfThreeEndsTheFlush) {
  test::ObservedHttp http;
  parts_.http.use(&http);
  int posts = 0;
  http.after([&](const platform::HttpRequest& r) {
    if (r.url.ends_with("/sync/activity") && ++posts == 1)
      service().add_fault({{"path", "/sync/activity"}, {"status", 500}});
  });
  test::queue_block_file(dir_, sid_, 1);
  test::queue_block_file(dir_, sid_, 2);
  test::queue_block_file(dir_, sid_, 3);
  const auto r = flush();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "server: 500 Internal Server Error");
  EXPECT_FALSE(exists(("block-" + sid_ + "-1.json")));
  EXPECT_TRUE(exists(("block-" + sid_ + "-2.json")));
  EXPECT_TRUE(exists(("block-" + sid_ + "-3.json")));
  EXPECT_EQ(posted_seqs(), (std::vector<uint32_t>{1, 2}));
  EXPECT_FALSE(sync_engine().flush_locks().uploading().has_value());
}

TEST_F(Flush, ErrorTexts) {
  const struct {
    const char* what;
    json fault;
    std::string error_prefix;
  } cases[] = {
      {"503", {{"path", "/sync/activity"}, {"status", 503}}, "server: 503 Service Unavailable"},
      {"unusual status", {{"path", "/sync/activity"}, {"status", 599}}, "server: 599"},
      {"connection dropped", {{"path", "/sync/activity"}, {"drop", true}}, "network: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::queue_block_file(dir_, sid_, 1);
    service().add_fault(c.fault);
    const auto r = flush();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().rfind(c.error_prefix, 0), 0u) << r.error();
    EXPECT_TRUE(exists(("block-" + sid_ + "-1.json")));
    service().clear_faults();
  }
  test::route_dev_origin_to(test::closed_port());
  const auto r = flush();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().rfind("network: ", 0), 0u) << r.error();
  EXPECT_GT(r.error().size(), std::string("network: ").size());
}

TEST_F(Flush, PerRequestTimeOutEndsAStalledRequest) {
  test::queue_block_file(dir_, sid_, 1);
  service().add_fault({{"path", "/sync/activity"}, {"delayMs", 3000}, {"status", 200}});
  const auto r = test::as_text(sync_engine().flush_dir(
      dir_, {.backend = test::dev_origin(), .token = user_.token}, std::chrono::seconds(1), false));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().rfind("network: ", 0), 0u) << r.error();
  EXPECT_TRUE(exists(("block-" + sid_ + "-1.json")));
}

TEST_F(Flush, PresignAnswersThatFailTheScreenshot) {
  const struct {
    const char* what;
    json fault;
  } cases[] = {
      {"empty body", {{"path", "/screenshots/presign"}, {"status", 200}, {"body", ""}}},
      {"no uploadUrl",
       {{"path", "/screenshots/presign"}, {"status", 200}, {"body", R"({"r2Key":"k"})"}}},
      {"empty uploadUrl",
       {{"path", "/screenshots/presign"},
        {"status", 200},
        {"body", R"({"uploadUrl":"","r2Key":"k"})"}}},
      {"not JSON", {{"path", "/screenshots/presign"}, {"nonJson", true}}},
      {"plain http off the loopback",
       {{"path", "/screenshots/presign"},
        {"status", 200},
        {"body", R"({"uploadUrl":"http://192.0.2.1/upload/abc","r2Key":"k"})"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::queue_block_file(dir_, sid_, 1, 1);
    service().add_fault(c.fault);
    service().clear_requests();
    const auto r = flush();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "screenshot upload failed");
    EXPECT_TRUE(exists(("block-" + sid_ + "-1.json")));
    EXPECT_TRUE(exists(("shot-" + sid_ + "-1-0.webp")));
    EXPECT_EQ(count("PUT", "/uploads/"), 0u);
    EXPECT_EQ(count("POST", "/screenshots/confirm"), 0u);
    service().clear_faults();
  }
}

TEST_F(Flush, PresignAnswerWithAnErrorStatusButAnUploadUrlStillUploads) {
  // Only the body of the presign answer decides.
  test::queue_block_file(dir_, sid_, 1, 1);
  // Ask the service for a real upload URL first, then serve it with status 500.
  auto pre = service().request(
      "POST", "/screenshots/presign",
      json{{"sessionId", sid_}, {"monitorIndex", 0}, {"takenAt", "2025-01-01T10:00:00.000Z"}},
      user_.token);
  ASSERT_EQ(pre.status, 200);
  service().add_fault({{"path", "/screenshots/presign"}, {"status", 500}, {"body", pre.body}});
  EXPECT_TRUE(flush().has_value());
  EXPECT_FALSE(exists(("shot-" + sid_ + "-1-0.webp")));
}

TEST_F(Flush, SecondOfTwoScreenshotsFailsThenOnlyItIsSentAgain) {
  test::ObservedHttp http;
  parts_.http.use(&http);
  int puts = 0;
  http.after([&](const platform::HttpRequest& r) {
    if (r.method == "PUT" && ++puts == 1)
      service().add_fault({{"method", "PUT"}, {"path", "/uploads/*"}, {"status", 500}});
  });
  test::queue_block_file(dir_, sid_, 4, 2, {{"code", 60}});
  auto r = flush();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "screenshot upload failed");
  EXPECT_FALSE(exists(("shot-" + sid_ + "-4-0.webp")));
  EXPECT_TRUE(exists(("shot-" + sid_ + "-4-1.webp")));
  EXPECT_TRUE(exists(("block-" + sid_ + "-4.json")));
  EXPECT_EQ(count("POST", "/sync/app-usage"), 0u);

  http.after(nullptr);
  service().clear_requests();
  ASSERT_TRUE(flush().has_value());
  EXPECT_EQ(count("POST", "/sync/activity"), 1u);  // posted again
  EXPECT_EQ(count("POST", "/screenshots/presign"), 1u);
  EXPECT_EQ(count("PUT", "/uploads/"), 1u);
  const auto confirms = service().bodies_of("POST", "/screenshots/confirm");
  ASSERT_EQ(confirms.size(), 1u);
  EXPECT_EQ(confirms[0]["monitorIndex"], 1);
  EXPECT_EQ(count("POST", "/sync/app-usage"), 1u);
  EXPECT_EQ(file_names_of_queue(), std::vector<std::string>{});
}

TEST_F(Flush, UsageElementsThatAreNotWholeSecondsOrHaveNoNameAreLeftOut) {
  auto q = test::queue_block_file(dir_, sid_, 1);
  auto content = json::parse(*util::read_file(dir_ / ("block-" + sid_ + "-1.json")));
  content["appUsage"] = json::array({{{"appName", "a"}, {"seconds", 12.5}},
                                     {{"seconds", 40}},
                                     {{"appName", ""}, {"seconds", 5}},
                                     {{"appName", "b"}, {"seconds", 7}}});
  content["urlUsage"] = json::array({{{"domain", "x.test"}, {"seconds", 1.0}}, "junk"});
  test::queue_raw_block(dir_, ("block-" + sid_ + "-1.json"), content);
  ASSERT_TRUE(flush().has_value());
  const auto apps = service().bodies_of("POST", "/sync/app-usage");
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0]["apps"],
            json::parse(R"([{"appName":"","seconds":5},{"appName":"b","seconds":7}])"));
  EXPECT_EQ(apps[0]["blockStart"], q.block.block_start);
  EXPECT_EQ(count("POST", "/sync/url-usage"), 0u);  // nothing left after filtering
}

TEST_F(Flush, UsageFailureKeepsTheBlock) {
  test::queue_block_file(dir_, sid_, 1, 0, {{"code", 60}});
  service().add_fault({{"path", "/sync/app-usage"}, {"status", 502}});
  const auto r = flush();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "app-usage sync failed");
  EXPECT_TRUE(exists(("block-" + sid_ + "-1.json")));
}

TEST_F(Flush, DirectoryThatDoesNotExistFlushesWithNoRequests) {
  const auto r = sync_engine().flush_dir(
      dir_ / "missing", {.backend = test::dev_origin(), .token = user_.token}, kTimeout, false);
  EXPECT_TRUE(r.has_value());
  EXPECT_TRUE(service().requests().empty());
}

TEST_F(Flush, NotJsonIsDeletedUnsentAndMissingBlockIsSentAsNull) {
  std::filesystem::create_directories(dir_);
  ASSERT_TRUE(util::write_file_atomic(dir_ / "block-broken-1.json", "{\"seq\":1,").has_value());
  test::queue_raw_block(dir_, ("block-" + sid_ + "-2.json"),
                        {{"sessionId", sid_}, {"seq", 2}, {"shots", json::array()}});
  ASSERT_TRUE(flush().has_value());
  EXPECT_FALSE(exists("block-broken-1.json"));
  EXPECT_FALSE(exists(("block-" + sid_ + "-2.json")));  // the service refuses a null block with 400
  const auto posts = service().bodies_of("POST", "/sync/activity");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_TRUE(posts[0]["block"].is_null());
}

TEST_F(Flush, ScreenshotNamesOutsideTheDirectoryAreNeverTouched) {
  const fs::path outside = dir_.parent_path() / "outside.webp";
  const fs::path nested = dir_ / "sub" / "x.webp";
  test::put_file(outside, test::webp_bytes("outside"));
  test::put_file(nested, test::webp_bytes("nested"));
  for (int status : {200, 400}) {
    SCOPED_TRACE(status);
    auto q = test::queue_block_file(dir_, sid_, 5, 1);
    auto content = json::parse(*util::read_file(dir_ / ("block-" + sid_ + "-5.json")));
    for (const char* bad : {"../outside.webp", "sub/x.webp", "", "..", "/etc/hostname"})
      content["shots"].push_back(
          {{"file", bad}, {"monitorIndex", 0}, {"takenAt", q.block.block_start}});
    if (status == 400) content["block"]["hash"] = "not-a-hash";
    test::queue_raw_block(dir_, ("block-" + sid_ + "-5.json"), content);
    service().clear_requests();
    ASSERT_TRUE(flush().has_value());
    EXPECT_EQ(count("PUT", "/uploads/"), status == 200 ? 1u : 0u);
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(nested));
    EXPECT_FALSE(exists(("block-" + sid_ + "-5.json")));
  }
}

TEST_F(Flush, UploadingNamesTheBlockWhileItIsPosted) {
  test::ObservedHttp http;
  parts_.http.use(&http);
  std::vector<std::optional<BlockId>> seen;
  http.before([&](const platform::HttpRequest& r) {
    if (r.url.ends_with("/sync/activity") || r.method == "PUT")
      seen.push_back(sync_engine().flush_locks().uploading());
  });
  test::queue_block_file(dir_, sid_, 3, 1);
  ASSERT_TRUE(flush().has_value());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (BlockId{sid_, 3}));
  EXPECT_EQ(seen[1], (BlockId{sid_, 3}));
  EXPECT_FALSE(sync_engine().flush_locks().uploading().has_value());
}

TEST_F(Flush, FlushesOfOneDirectoryNeverRunTogether) {
  // While one flush is posting, a second flush of the same directory waits: no block file is
  // posted twice.
  for (uint32_t s = 1; s <= 6; ++s) test::queue_block_file(dir_, sid_, s);
  service().add_fault({{"path", "/sync/activity"}, {"delayMs", 50}, {"count", 6}});
  std::thread other([&] { (void)flush(); });
  (void)flush();
  other.join();
  auto seqs = posted_seqs();
  std::sort(seqs.begin(), seqs.end());
  EXPECT_EQ(seqs, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
}

TEST(UploadRules, PresignedUrlSchemesAndHosts) {
  const struct {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://bucket.example/upload?sig=1", true},
      {"HTTPS://bucket.example/x", true},
      {"http://127.0.0.1:3099/uploads/ab", true},
      {"http://127.1.2.3/u", true},
      {"http://localhost:8080/u", true},
      {"http://[::1]:9000/u", true},
      {"http://bucket.example/upload", false},
      {"http://127.0.0.1.evil.example/u", false},
      {"http://user@127.0.0.1/u", false},
      {"http://127.0.0.1\\@evil.example/u", false},
      {"http://10.0.0.1/u", false},
      {"ftp://127.0.0.1/u", false},
      {"file:///etc/passwd", false},
      {"https://", false},
      {"127.0.0.1/u", false},
  };
  for (const auto& c : cases) EXPECT_EQ(presigned_url_allowed(c.url), c.ok) << c.url;
}

TEST(UploadRules, UsagePairsAndBlockSeq) {
  const auto pairs = json_usage_pairs(
      json::parse(R"([{"appName":"a","seconds":3},{"appName":"b","seconds":-2},)"
                  R"({"appName":"c","seconds":18446744073709551615},{"appName":"d","seconds":"4"},)"
                  R"({"appName":7,"seconds":1},{"appName":"e","seconds":9223372036854775807}])"),
      "appName");
  EXPECT_EQ(pairs, (record::UsagePairs{{"a", 3}, {"b", -2}, {"e", INT64_MAX}}));

  test::TempDir dir;
  const struct {
    const char* text;
    int64_t seq;
  } cases[] = {{R"({"seq":5})", 5},           {R"({"seq":-3})", -3}, {R"({"seq":"5"})", INT64_MAX},
               {R"({"seq":1.5})", INT64_MAX}, {R"({})", INT64_MAX},  {"{", INT64_MAX}};
  int i = 0;
  for (const auto& c : cases) {
    const auto p = dir.path() / ("b" + std::to_string(i++));
    test::put_file(p, c.text);
    EXPECT_EQ(block_seq_of(p), c.seq) << c.text;
  }
  EXPECT_EQ(block_seq_of(dir.path() / "missing"), INT64_MAX);
  EXPECT_EQ(reason_phrase(404), "Not Found");
}

}  // namespace
}  // namespace kelv::sync
