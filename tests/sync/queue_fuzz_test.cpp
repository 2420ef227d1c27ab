// Queue directories of random content flushed against a service whose answers are drawn at
// random: random bytes, truncated block files, members of the wrong type, screenshot names that
// reach for other files, links, named pipes and directories in place of files. No flush may
// crash, hang or throw; no file outside the queue, and no file of a name the core does not
// write, may be read, changed or deleted; a block in good order leaves the queue only when the
// service took it, or into the rejected folder when the service refused it. The seed is printed,
// and KELV_QUEUE_FUZZ_SEED replays a run.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>

#include "app/core/core.h"
#include "support/queued_blocks.h"
#include "support/sync_app.h"
#include "support/sync_fixture.h"
#include "support/test_parts.h"
#include "sync/engine.h"
#include "sync/queue_files.h"
#include "util/atomic_file.h"

namespace kelv::sync {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr int kDirectories = 500;

uint64_t seed_from_environment() {
  if (const char* s = std::getenv("KELV_QUEUE_FUZZ_SEED"); s && *s)
    return std::strtoull(s, nullptr, 10);
  return std::random_device{}() * uint64_t{0x9E3779B97F4A7C15} ^ std::random_device{}();
}

// A service that answers every request with a status drawn from the test's generator, and
// remembers which blocks it took and which it refused.
class RandomService final : public platform::HttpFactory {
 public:
  explicit RandomService(std::mt19937_64& rng) : rng_(rng) {}

  std::set<std::string> accepted, refused, unknown;  // "session/seq" of blocks posted
  size_t requests = 0;
  std::vector<std::string> log;  // status and block of every post, for a failure's message

 protected:
  std::expected<std::unique_ptr<platform::HttpClient>, std::string> open_client(
      std::chrono::seconds, const platform::StopSignal*) override {
    return std::make_unique<Client>(*this);
  }

 private:
  class Client final : public platform::HttpClient {
   public:
    explicit Client(RandomService& s) : s_(s) {}
    std::expected<platform::HttpResponse, std::string> send(
        const platform::HttpRequest& r) override {
      return s_.answer(r);
    }

   private:
    RandomService& s_;
  };

  int draw(int n) { return static_cast<int>(rng_() % static_cast<uint64_t>(n)); }

  std::expected<platform::HttpResponse, std::string> answer(const platform::HttpRequest& r) {
    std::lock_guard lock(mu_);
    ++requests;
    if (draw(20) == 0) return std::unexpected(std::string("Connection refused"));
    if (r.url.ends_with("/sync/activity")) {
      static const int statuses[] = {200, 200, 200, 201, 400, 400, 404, 500, 503};
      const int status = statuses[draw(std::size(statuses))];
      // Members are read with value(): a block with members missing is posted as the queue held
      // it, and the service, not this reader, refuses it.
      const json body = json::parse(r.body, nullptr, false);
      if (body.is_object() && body.contains("block") && body["block"].is_object()) {
        const std::string key = body.value("sessionId", json("")).is_string()
                                    ? body["sessionId"].get<std::string>() + "/" +
                                          body["block"].value("sequenceNo", json()).dump()
                                    : "";
        log.push_back(std::to_string(status) + " " + key);
        if (status / 100 == 2) accepted.insert(key);
        if (status == 400) refused.insert(key);
        if (status == 404) unknown.insert(key);
      }
      return platform::HttpResponse{status, "{}"};
    }
    if (r.url.ends_with("/screenshots/presign")) {
      static const char* bodies[] = {
          R"({"uploadUrl":"http://127.0.0.1:3099/uploads/k","r2Key":"k"})",
          R"({"uploadUrl":"http://127.0.0.1:3099/uploads/k"})",
          R"({"uploadUrl":""})",
          R"({"uploadUrl":7})",
          "not json",
          R"({"uploadUrl":"file:///etc/passwd"})",
      };
      return platform::HttpResponse{200, bodies[draw(3) == 0 ? draw(std::size(bodies)) : 0]};
    }
    return platform::HttpResponse{draw(8) == 0 ? 500 : 200, ""};
  }

  std::mutex mu_;
  std::mt19937_64& rng_;
};

// Writes a file plainly: the run writes thousands, and what it checks does not depend on the
// writes reaching the disk.
void write_plain(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Block `seq` of `session` with `shots` screenshots and some usage, as the core queues it.
void queue_plain(const fs::path& dir, const std::string& session, uint32_t seq, int shots) {
  record::BlockFile f;
  f.block = test::sealed_block(session, seq);
  f.seq = seq;
  f.session_id = session;
  f.app_usage = {{"app", 5}};
  const std::string base = record::block_base(session, seq);
  for (int i = 0; i < shots; ++i) {
    const std::string name = record::shot_file_name(base, static_cast<size_t>(i));
    write_plain(dir / name, test::webp_bytes(name));
    f.shots.push_back({name, static_cast<uint32_t>(i), f.block.block_start});
  }
  write_plain(dir / record::block_file_name(base), record::block_file_text(f));
}

class QueueFuzz : public ::testing::Test {
 protected:
  void TearDown() override { core_.reset(); }

  int draw(int n) { return static_cast<int>(rng_() % static_cast<uint64_t>(n)); }

  // A JSON value of a random type, sometimes large or deep.
  json random_value(int depth = 0) {
    switch (draw(depth > 3 ? 8 : 11)) {
      case 0:
        return nullptr;
      case 1:
        return draw(2) == 0;
      case 2:
        return static_cast<int64_t>(rng_());
      case 3:
        return -static_cast<int64_t>(draw(1000));
      case 4:
        return static_cast<double>(rng_()) / 7.0;
      case 5:
        return std::string(static_cast<size_t>(draw(3) == 0 ? 100000 : 8),
                           static_cast<char>('a' + draw(26)));
      case 6: {
        static const char* names[] = {
            "../outside.txt", "/etc/hostname",    "..", "", "notes.txt", "chain-s.json",
            "block-s-1.json", "shot-s-1-0.webp/x"};
        return names[draw(std::size(names))];
      }
      case 7:
        return json::array();
      case 8: {
        json a = json::array();
        for (int i = draw(4); i > 0; --i) a.push_back(random_value(depth + 1));
        return a;
      }
      case 9: {
        json o = json::object();
        for (int i = draw(4); i > 0; --i) o["k" + std::to_string(i)] = random_value(depth + 1);
        return o;
      }
      default: {
        const size_t depth_of = static_cast<size_t>(draw(2000));
        return json::parse(std::string(depth_of, '[') + "1" + std::string(depth_of, ']'));
      }
    }
  }

  // Replaces one member, somewhere in the block file, by a value of a random type.
  void mutate(json& content) {
    static const char* top[] = {"sessionId", "seq",      "blur",    "block",
                                "shots",     "appUsage", "urlUsage"};
    switch (draw(3)) {
      case 0:
        content[top[draw(std::size(top))]] = random_value();
        break;
      case 1:
        if (content["block"].is_object()) {
          static const char* inner[] = {"sequenceNo", "hash", "prevHash", "blockStart"};
          content["block"][inner[draw(std::size(inner))]] = random_value();
        }
        break;
      default:
        if (content["shots"].is_array() && !content["shots"].empty()) {
          static const char* inner[] = {"file", "monitorIndex", "takenAt"};
          auto& s = content["shots"][static_cast<size_t>(draw(content["shots"].size()))];
          if (!s.is_object()) s = json::object();
          s[inner[draw(std::size(inner))]] = random_value();
        } else {
          content["shots"] = json::array({{{"file", random_value()}, {"takenAt", "x"}}});
        }
    }
  }

  test::TestParts parts_;
  std::shared_ptr<test::SyncTestApp> app_ = std::make_shared<test::SyncTestApp>();
  std::unique_ptr<app::Core> core_ = std::make_unique<app::Core>(app_, parts_.parts());
  std::mt19937_64 rng_;
};

TEST_F(QueueFuzz, RandomQueuesNeverCrashAFlushNorReachOtherFiles) {
  const uint64_t seed = seed_from_environment();
  // Written out at once, so that a run that crashes still names its seed.
  std::cout << "queue-fuzz seed " << seed << " (replay with KELV_QUEUE_FUZZ_SEED=" << seed << ")"
            << std::endl;
  SCOPED_TRACE("KELV_QUEUE_FUZZ_SEED=" + std::to_string(seed));
  rng_.seed(seed);
  RandomService service(rng_);
  parts_.http.use(&service);
  sync::Engine& engine = core_->sync();

  struct Figures {
    size_t files = 0, good = 0, mutated = 0, truncated = 0, noise = 0, odd = 0, flushes = 0;
    size_t delivered = 0, set_aside = 0, swept = 0, still_queued = 0;
  } n;
  const auto started = std::chrono::steady_clock::now();

  for (int d = 0; d < kDirectories; ++d) {
    SCOPED_TRACE("directory " + std::to_string(d));
    // A new account each time: its own queue, rejected folder and shots directory.
    const std::string token = "fuzz-token-" + std::to_string(d);
    ASSERT_TRUE(engine.set_sync_auth({.backend = test::dev_origin(), .token = token}).has_value());
    const fs::path dir = *engine.queue_dir();
    const fs::path user = dir.parent_path();
    fs::create_directories(dir);
    const fs::path outside = user / "outside.txt";
    write_plain(outside, "outside");

    std::map<fs::path, std::string> untouchable;  // files that must stay exactly as they are
    std::set<fs::path> pipes, dirs, links;
    std::map<std::string, std::string> good;  // block file name -> "session/seq"
    untouchable[outside] = "outside";
    untouchable[dir / "notes.txt"] = "notes";
    write_plain(dir / "notes.txt", "notes");
    untouchable[dir / "chain-s.json"] = R"({"seq":1,"prev_hash":"h"})";
    write_plain(dir / "chain-s.json", untouchable[dir / "chain-s.json"]);

    const int files = 1 + draw(10);
    for (int i = 0; i < files; ++i) {
      ++n.files;
      const std::string session = "f" + std::to_string(d) + "x" + std::to_string(i);
      const uint32_t seq = static_cast<uint32_t>(draw(5));
      const std::string name = record::block_file_name(record::block_base(session, seq));
      const int kind = draw(10);
      if (kind < 3) {
        queue_plain(dir, session, seq, draw(4));
        good[name] = session + "/" + std::to_string(seq);
        ++n.good;
      } else if (kind < 6) {
        queue_plain(dir, session, seq, draw(4));
        auto content = json::parse(*util::read_file(dir / name));
        for (int m = 1 + draw(3); m > 0; --m) mutate(content);
        write_plain(dir / name, content.dump());
        ++n.mutated;
      } else if (kind < 8) {
        queue_plain(dir, session, seq, draw(3));
        std::string text = *util::read_file(dir / name);
        text.resize(static_cast<size_t>(draw(static_cast<int>(text.size()))));
        write_plain(dir / name, text);
        ++n.truncated;
      } else if (kind < 9) {
        std::string bytes(static_cast<size_t>(draw(4096)), '\0');
        for (auto& c : bytes) c = static_cast<char>(rng_());
        write_plain(dir / name, bytes);
        ++n.noise;
      } else {
        // Something that is not a plain file, under a block's or a screenshot's name.
        ++n.odd;
        const fs::path at =
            dir /
            (draw(2) == 0 ? name : record::shot_file_name(record::block_base(session, seq), 0));
        switch (draw(3)) {
          case 0:
            ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
            pipes.insert(at);
            break;
          case 1:
            fs::create_directories(at);
            dirs.insert(at);
            break;
          default:
            fs::create_symlink(outside, at);
            links.insert(at);
        }
      }
    }

    // Whatever a flush meets, the invariants below hold.
    (void)engine.flush_dir(dir, {.backend = test::dev_origin(), .token = token},
                           std::chrono::seconds(5), draw(4) == 0);
    ++n.flushes;
    if (draw(3) == 0) {
      parts_.clock.advance_secs(draw(10) * 86400);
      engine.sync_pass();
    }
    (void)engine.local_shots({});
    (void)engine.queue_count();

    for (const auto& [path, content] : untouchable) {
      const auto now = util::read_file(path);
      ASSERT_TRUE(now.has_value()) << path;
      EXPECT_EQ(*now, content) << path;
    }
    for (const auto& p : pipes) EXPECT_TRUE(fs::is_fifo(p)) << p;
    for (const auto& p : dirs) EXPECT_TRUE(fs::is_directory(p)) << p;
    for (const auto& p : links) EXPECT_TRUE(fs::is_symlink(p)) << p;
    const fs::path rejected = user / "rejected";
    for (const auto& name : test::file_names(rejected))
      EXPECT_TRUE(name.starts_with("block-") || name.starts_with("shot-")) << name;
    // A block in good order leaves the queue only for the service or the rejected folder.
    for (const auto& [name, key] : good) {
      if (fs::exists(dir / name)) {
        ++n.still_queued;
      } else if (fs::exists(rejected / name)) {
        ++n.set_aside;
        EXPECT_TRUE(service.refused.count(key)) << name;
      } else if (service.refused.count(key)) {
        ++n.swept;  // set aside, and a week later (the clock moved on) swept
      } else {
        // Taken, or unknown to the service for longer than a session may wait to be registered.
        ++n.delivered;
        EXPECT_TRUE(service.accepted.count(key) || service.unknown.count(key))
            << name << " after posts: " << json(service.log).dump();
      }
    }
    if (HasFailure()) break;
    fs::remove_all(user);
  }

  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::cout << "queue-fuzz figures: " << n.flushes << " directories flushed, " << n.files
            << " block entries (" << n.good << " in good order, " << n.mutated
            << " with members of wrong types, " << n.truncated << " truncated, " << n.noise
            << " random bytes, " << n.odd << " pipes, directories or links), " << service.requests
            << " requests answered, in " << secs << " s\n"
            << "  blocks in good order: " << n.delivered << " delivered, " << n.set_aside
            << " refused and set aside, " << n.swept << " set aside and swept a week later, "
            << n.still_queued << " still queued\n";
}

}  // namespace
}  // namespace kelv::sync
