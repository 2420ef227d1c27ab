// A part of a block that the service refuses for good (a usage list or a screenshot it will never
// take) costs only that part: it is dropped and logged, and the block and the blocks behind it are
// delivered. A part that failed for now keeps the block waiting and is sent again. The same rule
// holds for queued blocks, for a fresh block posted at its block end, and for blocks kept in
// memory because the disk refused them. Against the reference service over real HTTP.
#include <gtest/gtest.h>

#include <map>

#include "support/queued_blocks.h"
#include "support/switchable_disk.h"
#include "support/sync_fixture.h"
#include "sync/queue_files.h"

namespace kelv::sync {
namespace {

using test::json;
namespace fs = std::filesystem;

constexpr std::chrono::seconds kTimeout{20};

class RefusedPart : public test::SyncFixture {
 protected:
  void SetUp() override {
    SyncFixture::SetUp();
    parts_.queue_writer = &disk_;
    fresh_member();
  }

  // A new member on a new Core: an empty queue, nothing kept in memory.
  void fresh_member() {
    disk_.full = false;
    renew_core();
    user_ = sign_in();
    dir_ = queue_dir();
    fs::create_directories(dir_);
  }
  std::string new_session() {
    static int n = 0;
    const std::string sid = "part-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
    service().start_session(user_, sid, "2025-01-01T10:00:00.000Z");
    return sid;
  }
  std::expected<void, std::string> flush() {
    return test::as_text(sync_engine().flush_dir(
        dir_, {.backend = test::dev_origin(), .token = user_.token}, kTimeout, false));
  }
  void pass() {
    sync_engine().wake();
    sync_engine().sync_pass();
  }
  size_t count(const std::string& method, const std::string& path_prefix) const {
    size_t n = 0;
    for (auto& r : service().requests())
      if (r.value("method", "") == method && r.value("path", "").rfind(path_prefix, 0) == 0) ++n;
    return n;
  }
  // How often each block was posted, as "session/seq".
  std::map<std::string, int> posts() const {
    std::map<std::string, int> out;
    for (auto& b : service().bodies_of("POST", "/sync/activity"))
      ++out[b.value("sessionId", "") + "/" +
            std::to_string(b["block"].value("sequenceNo", 99999u))];
    return out;
  }
  bool queued(const std::string& sid, uint32_t seq) const {
    return fs::exists(dir_ / record::block_file_name(record::block_base(sid, seq)));
  }
  size_t shot_files() const {
    size_t n = 0;
    for (const auto& name : test::file_names(dir_)) n += name.starts_with("shot-");
    return n;
  }
  // Begins a capture of `sid` and fills its block with a screenshot, app and web usage.
  void begin_with_parts(const std::string& sid) {
    capture::BeginArgs a;
    a.auth = {.backend = test::dev_origin(), .token = user_.token};
    a.session_id = sid;
    a.idle_minutes = 5;
    ASSERT_TRUE(core().begin_capture(a).has_value());
    fill_block(true);
  }
  void fill_block(bool with_parts) {
    auto locked = probe().capture();
    auto& c = *locked;
    c.keyboard_secs.insert(c.block_start_ns / 1000000000 + 2);
    if (!with_parts) return;
    c.pending_shots.push_back({test::webp_bytes("fresh"), c.block_start_ns + 1000000000LL, 0});
    c.app_usage["editor"] = 30;
    c.url_usage["example.com"] = 20;
  }
  void seal() {
    clock_.advance_secs(600);
    capture_engine().finalize_block(false);
  }

  test::SwitchableDisk disk_;
  test::DevService::User user_;
  fs::path dir_;
};

TEST_F(RefusedPart, ARefusedUsageAndScreenshotCostOnlyThemselvesInOneFlush) {
  const std::string sid = new_session();
  const auto first = test::queue_block_file(dir_, sid, 1, 1, {{"editor", 60}});
  // The middle block: an application name over the service's 512-byte limit (any X client can
  // name its window so), and a screenshot the service will never take (a monitor index beyond
  // its range) beside one it takes.
  const auto middle =
      test::queue_block_file(dir_, sid, 2, 2, {{std::string(600, 'w'), 30}}, first.block.hash);
  auto content =
      json::parse(*util::read_file(dir_ / record::block_file_name(record::block_base(sid, 2))));
  content["shots"][1]["monitorIndex"] = 64;
  test::queue_raw_block(dir_, record::block_file_name(record::block_base(sid, 2)), content);
  test::queue_block_file(dir_, sid, 3, 1, {{"editor", 60}}, middle.block.hash);
  service().clear_requests();

  testing::internal::CaptureStderr();
  pass();
  const std::string log = testing::internal::GetCapturedStderr();

  EXPECT_EQ(test::file_names(dir_), std::vector<std::string>{}) << "the queue is empty";
  EXPECT_EQ(posts(),
            (std::map<std::string, int>{{sid + "/1", 1}, {sid + "/2", 1}, {sid + "/3", 1}}));
  EXPECT_EQ(count("POST", "/sync/app-usage"), 3u);
  EXPECT_EQ(count("POST", "/screenshots/presign"), 4u);
  EXPECT_EQ(count("POST", "/screenshots/confirm"), 3u);
  const auto state = app_->events("kelv:sync-state").back().payload;
  EXPECT_EQ(state["online"], true);
  EXPECT_EQ(state["pending"], 0);
  EXPECT_TRUE(state["lastError"].is_null());
  // One line per dropped part, in the sync area, never with the token.
  size_t lines = 0;
  for (size_t at = 0; (at = log.find("[sync] ", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 2u) << log;
  EXPECT_EQ(log.find(user_.token), std::string::npos);

  // Nothing is posted again.
  service().clear_requests();
  pass();
  EXPECT_EQ(service().requests().size(), 0u);
}

TEST_F(RefusedPart, EachPathDropsARefusedPartAndSendsAgainOneThatFailedForNow) {
  enum class Path { queue, fresh, held };
  const struct {
    const char* name;
    Path path;
  } paths[] = {{"queued block", Path::queue},
               {"fresh block", Path::fresh},
               {"block kept in memory", Path::held}};
  const struct {
    const char* name;
    json where;  // the fault rule's path (and method)
    const char* method;
    const char* path_prefix;
  } kinds[] = {
      {"app usage", {{"path", "/sync/app-usage"}}, "POST", "/sync/app-usage"},
      {"url usage", {{"path", "/sync/url-usage"}}, "POST", "/sync/url-usage"},
      {"screenshot presign", {{"path", "/screenshots/presign"}}, "POST", "/screenshots/presign"},
      {"screenshot upload", {{"method", "PUT"}, {"path", "/uploads/*"}}, "PUT", "/uploads/"},
      {"screenshot confirm", {{"path", "/screenshots/confirm"}}, "POST", "/screenshots/confirm"},
  };
  const struct {
    const char* name;
    json answer;
    bool refused;
  } answers[] = {
      {"400", {{"status", 400}}, true},  {"413", {{"status", 413}}, true},
      {"422", {{"status", 422}}, true},  {"500", {{"status", 500}}, false},
      {"401", {{"status", 401}}, false}, {"no answer", {{"drop", true}}, false},
  };
  for (const auto& p : paths) {
    for (const auto& k : kinds) {
      for (const auto& a : answers) {
        SCOPED_TRACE(std::string(p.name) + ", " + k.name + ", " + a.name);
        fresh_member();
        const std::string sid = new_session();
        json fault = k.where;
        fault.update(a.answer);
        // Block 0 of `sid` carries the parts; `behind` (its session, seq) must follow it.
        std::pair<std::string, uint32_t> behind{sid, 1};
        const auto attempt = [&] {
          if (p.path == Path::held)
            pass();
          else
            (void)flush();
        };

        if (p.path == Path::queue) {
          const auto q = test::queue_block_file(dir_, sid, 0, 1, {{"editor", 30}});
          auto c = json::parse(
              *util::read_file(dir_ / record::block_file_name(record::block_base(sid, 0))));
          c["urlUsage"] = json::array({{{"domain", "example.com"}, {"seconds", 20}}});
          test::queue_raw_block(dir_, record::block_file_name(record::block_base(sid, 0)), c);
          test::queue_block_file(dir_, sid, 1, 0, {}, q.block.hash);
          service().clear_requests();
          service().add_fault(fault);
          (void)flush();
        } else if (p.path == Path::fresh) {
          // An older queued block of another session follows the fresh one.
          const std::string older = new_session();
          test::queue_block_file(dir_, older, 0);
          behind = {older, 0};
          begin_with_parts(sid);
          service().clear_requests();
          service().add_fault(fault);
          seal();
        } else {
          // Both blocks are kept in memory while the disk is full and the service away, then
          // posted by a pass once it is back.
          begin_with_parts(sid);
          disk_.full = true;
          test::route_dev_origin_to(test::closed_port());
          seal();
          fill_block(false);
          seal();
          ASSERT_EQ(sync_engine().held().count(), 2u);
          service().route_dev_origin();
          service().clear_requests();
          service().add_fault(fault);
          pass();
        }
        // Whether block 0 of `sid`, and the block behind it, are still waiting to be delivered.
        const auto first_waits = [&] {
          return p.path == Path::held ? sync_engine().held().count() >= 1 : queued(sid, 0);
        };
        const auto behind_waits = [&] {
          return p.path == Path::held ? sync_engine().held().count() == 2
                                      : queued(behind.first, behind.second);
        };
        const std::string behind_key = behind.first + "/" + std::to_string(behind.second);
        const std::string kind = k.path_prefix;
        const bool shot_before_confirm = kind == "/screenshots/presign" || kind == "/uploads/";

        EXPECT_EQ(count(k.method, k.path_prefix), 1u);
        // A 400 from the picture store is a slow upload as often as a bad picture: retried.
        const bool refused =
            a.refused && !(std::string_view(k.method) == "PUT" && a.answer["status"] == 400);
        if (refused) {
          EXPECT_FALSE(first_waits()) << "the block is delivered without the part";
          EXPECT_FALSE(behind_waits());
          EXPECT_EQ(posts()[behind_key], 1) << "the block behind it follows";
          EXPECT_EQ(sync_engine().held().count(), 0u);
          EXPECT_EQ(shot_files(), 0u) << "a refused screenshot is not kept";
          // The block's other parts went out.
          EXPECT_EQ(count("POST", "/sync/app-usage"), 1u);
          EXPECT_EQ(count("POST", "/sync/url-usage"), 1u);
          EXPECT_EQ(count("POST", "/screenshots/confirm"), shot_before_confirm ? 0u : 1u);
          service().clear_requests();
          attempt();
          EXPECT_EQ(count("POST", "/sync/activity"), 0u) << "nothing is posted twice";
          EXPECT_EQ(count(k.method, k.path_prefix), 0u) << "the dropped part is not sent again";
        } else {
          EXPECT_TRUE(first_waits()) << "the block waits for its part";
          EXPECT_TRUE(behind_waits()) << "and so do the blocks behind it";
          EXPECT_EQ(posts()[behind_key], 0);
          service().clear_faults();
          attempt();
          EXPECT_EQ(count(k.method, k.path_prefix), 2u) << "the part is sent again";
          EXPECT_FALSE(first_waits());
          EXPECT_FALSE(behind_waits());
          EXPECT_EQ(posts()[behind_key], 1);
          EXPECT_EQ(sync_engine().held().count(), 0u);
          EXPECT_EQ(shot_files(), 0u);
        }
        service().clear_faults();
      }
    }
  }
}

TEST_F(RefusedPart, ARefusedUsageListIsNotSentAgainWhenTheBlockWaitsForAnotherPart) {
  // The application usage is refused for good, then the web usage fails for now: the block
  // waits, and its next post sends the web usage only.
  for (const bool fresh : {false, true}) {
    SCOPED_TRACE(fresh ? "fresh block" : "queued block");
    fresh_member();
    const std::string sid = new_session();
    if (fresh) {
      begin_with_parts(sid);
    } else {
      test::queue_block_file(dir_, sid, 0, 0, {{"editor", 30}});
      auto c =
          json::parse(*util::read_file(dir_ / record::block_file_name(record::block_base(sid, 0))));
      c["urlUsage"] = json::array({{{"domain", "example.com"}, {"seconds", 20}}});
      test::queue_raw_block(dir_, record::block_file_name(record::block_base(sid, 0)), c);
    }
    service().clear_requests();
    service().add_fault({{"path", "/sync/app-usage"}, {"status", 400}});
    service().add_fault({{"path", "/sync/url-usage"}, {"status", 503}});
    if (fresh) {
      seal();
    } else {
      const auto r = flush();
      EXPECT_EQ(r ? std::string() : r.error(), "url-usage sync failed");
    }
    EXPECT_TRUE(queued(sid, 0));

    ASSERT_TRUE(flush().has_value());
    EXPECT_FALSE(queued(sid, 0));
    EXPECT_EQ(count("POST", "/sync/app-usage"), 1u);
    EXPECT_EQ(count("POST", "/sync/url-usage"), 2u);
    EXPECT_EQ(posts()[sid + "/0"], 2);
  }
}

}  // namespace
}  // namespace kelv::sync
