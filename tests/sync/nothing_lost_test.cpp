// "Nothing lost": a child process runs the real sealing, queueing and flushing code against the
// reference service on a fast clock while this test kills it with SIGKILL at random moments,
// 100 times, with the service failing at random. Each restart resumes the session's chain from
// its chain head, as the application does. Where the test may mount a file system of its own
// (root), the data directory is a small one that the test fills at random moments in a third of
// the runs and frees again a little later; the kill comes once the child has saved what it kept
// in memory meanwhile. Afterwards every block the child reported sealed is on the service or in
// the queue, every queue file is whole, and after a final drain the service holds one unbroken
// chain per session.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "record/block.h"
#include "record/chain.h"
#include "support/child_process.h"
#include "support/dev_service.h"
#include "support/service_db.h"
#include "sync/queue_files.h"
#include "sync/scope.h"
#include "util/atomic_file.h"
#include "util/time_text.h"

namespace kelv::sync {
namespace {

using test::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 100;
constexpr int kSessions = 4;
constexpr int64_t kSpeed = 6000;  // as in the child

struct Sealed {
  std::string session;
  uint32_t seq;
  std::string hash;  // or, for a final block, its predecessor's hash
  bool final = false;
};

struct Stored {
  std::string session;
  int64_t seq;
  std::string prev, hash, status;
};

std::vector<Stored> stored_blocks(const fs::path& db) {
  std::vector<Stored> out;
  for (auto& r : test::service_query(
           db, "SELECT session_id, sequence_no, prev_hash, hash, chain_status FROM blocks"))
    out.push_back({r[0], std::stoll(r[1]), r[2], r[3], r[4]});
  return out;
}

// Confirmed screenshots as "session seq monitor taken-at-ms".
std::set<std::string> stored_shots(const fs::path& db) {
  std::set<std::string> out;
  for (auto& r : test::service_query(
           db, "SELECT session_id, sequence_no, monitor_index, taken_at FROM screenshots"))
    out.insert(r[0] + " " + r[1] + " " + r[2] + " " + r[3]);
  return out;
}

// Whether a queued screenshot is whole: "KSHOT", 8 digits of length, payload, "END!".
bool whole_shot(const std::string& b) {
  if (b.size() < 17 || b.rfind("KSHOT", 0) != 0 || !b.ends_with("END!")) return false;
  return std::stoul(b.substr(5, 8)) == b.size() - 17;
}

// A small file system of its own at `dir`, seen by this process and its children only; answers
// why not when it cannot be had.
std::optional<std::string> mount_small_fs(const fs::path& dir) {
  if (::geteuid() != 0) return "mounting a small file system needs root";
  if (::unshare(CLONE_NEWNS) != 0) return std::string("no mount namespace: ") + strerror(errno);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("mounts cannot be made private: ") + strerror(errno);
  fs::create_directories(dir);
  if (::mount("kelv-nothing-lost", dir.c_str(), "tmpfs", 0, "size=16m,mode=0700") != 0)
    return std::string("tmpfs: ") + strerror(errno);
  return std::nullopt;
}

// Writes zeros into `file` until the file system refuses; answers the error.
int fill(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  const std::string chunk(65536, '\0');
  int err = 0;
  while (err == 0)
    if (::write(fd, chunk.data(), chunk.size()) < 0) err = errno;
  ::close(fd);
  return err;
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string x; in >> x;) w.push_back(x);
  return w;
}

TEST(NothingLost, SealedBlocksSurviveAHundredKills) {
  const auto began = Clock::now();
  test::DevService svc;
  test::TempDir data;
  const fs::path root = data.path() / "com.kelv.tracker";
  const auto no_faults = mount_small_fs(root);
  if (no_faults) std::printf("[nothing-lost] without disk faults: %s\n", no_faults->c_str());
  const fs::path filler = root / "filler";
  const auto user = svc.create_user("nothing-lost@example.test");
  const fs::path qdir = scope::queue_dir(root, scope::key_from_token(user.token));
  const std::string child_exe = std::string(KELV_BUILD_DIR) + "/kelv-nothing-lost-child";

  // KELV_NOTHING_LOST_SEED replays a failed run; otherwise every run draws its own.
  uint64_t seed = std::random_device{}();
  if (const char* given = std::getenv("KELV_NOTHING_LOST_SEED"); given != nullptr && *given)
    seed = std::stoull(given);
  RecordProperty("seed", std::to_string(seed));
  std::printf("[nothing-lost] seed %llu (KELV_NOTHING_LOST_SEED=%llu replays this run)\n",
              static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);

  std::vector<std::string> sessions;
  for (int s = 0; s < kSessions; ++s) {
    sessions.push_back("nl-" + std::to_string(seed % 100000) + "-" + std::to_string(s));
    svc.start_session(user, sessions.back(), "2025-01-01T00:00:00.000Z");
  }

  const json fault_menu[] = {
      {{"path", "/sync/activity"}, {"status", 500}},
      {{"path", "/sync/activity"}, {"status", 503}},
      {{"path", "/sync/activity"}, {"drop", true}},
      {{"path", "/sync/activity"}, {"delayMs", 30}},
      {{"path", "/screenshots/presign"}, {"status", 502}},
      {{"path", "/screenshots/presign"}, {"nonJson", true}},
      {{"method", "PUT"}, {"path", "/uploads/*"}, {"status", 500}},
      {{"method", "PUT"}, {"path", "/uploads/*"}, {"drop", true}},
      {{"path", "/screenshots/confirm"}, {"drop", true}},
      {{"path", "/sync/app-usage"}, {"status", 502}},
  };

  std::vector<Sealed> sealed;
  int64_t wall_start_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
  int kills = 0, finals = 0, disk_faults = 0, faults_met = 0;
  for (int run = 0; run < kRuns; ++run) {
    const int per = kRuns / kSessions;
    const std::string& session = sessions[run / per];
    const bool last_of_session = run % per == per - 1;
    svc.clear_faults();
    const int n_faults = static_cast<int>(rng() % 4);
    for (int f = 0; f < n_faults; ++f) {
      json rule = fault_menu[rng() % std::size(fault_menu)];
      rule["count"] = 1 + rng() % 5;
      svc.add_fault(rule);
    }
    std::vector<std::string> argv = {child_exe,
                                     root.string(),
                                     std::to_string(svc.port()),
                                     user.token,
                                     session,
                                     std::to_string(wall_start_ms),
                                     std::to_string(rng())};
    if (last_of_session) argv.push_back("--end-after=" + std::to_string(1 + rng() % 2));
    const auto t0 = Clock::now();
    test::Child child(argv, {{"KELV_BLOCK_SECS", "30"}});
    const auto ready = child.read_line(std::chrono::seconds(30));
    ASSERT_TRUE(ready && *ready == "READY") << "run " << run << " did not start";

    // A disk fault: filled at a random moment, freed a random while later; the kill then waits
    // until the child has saved what it kept in memory (a kill loses memory, whatever we do).
    const bool fault = !no_faults && rng() % 3 == 0;
    const auto started = Clock::now();
    const auto fill_at = started + std::chrono::milliseconds(2 + rng() % 150);
    const auto free_at = fill_at + std::chrono::milliseconds(5 + rng() % 150);
    const auto kill_delay = std::chrono::milliseconds(2 + rng() % (fault ? 100 : 250));
    auto kill_at = fault ? Clock::time_point::max() : started + kill_delay;
    bool filled = false, freed = false, kept = false, met = false;
    std::vector<std::string> recent;  // the child's last lines, for a failure's message
    const auto take = [&](const std::string& line) {
      recent.push_back(line);
      if (recent.size() > 8) recent.erase(recent.begin());
      if (line == "DISK BAD") kept = met = true;
      if (line == "DISK OK") kept = false;
      const auto w = words(line);
      if (w.size() == 4 && (w[0] == "SEALED" || w[0] == "FINAL"))
        sealed.push_back({w[1], static_cast<uint32_t>(std::stoul(w[2])), w[3], w[0] == "FINAL"});
      if (w.size() == 4 && w[0] == "FINAL") ++finals;
    };
    while (Clock::now() < kill_at) {
      const auto now = Clock::now();
      if (fault && !filled && now >= fill_at) {
        ASSERT_EQ(fill(filler), ENOSPC);
        filled = true;
        ++disk_faults;
      }
      if (fault && filled && !freed && now >= free_at) {
        fs::remove(filler);
        freed = true;
      }
      // A fault that met a write is over once the child says so; the margin lets a report of
      // the fault that was on its way arrive first.
      if (fault && freed && !kept && kill_at == Clock::time_point::max() &&
          now >= free_at + std::chrono::milliseconds(50))
        kill_at = now + kill_delay;
      ASSERT_LT(now, started + std::chrono::seconds(60))
          << "run " << run << ": blocks kept in memory were never saved; filled " << filled
          << ", freed " << freed << ", last lines: " << testing::PrintToString(recent);
      const auto next = !fault                                ? kill_at
                        : !filled                             ? fill_at
                        : !freed                              ? free_at
                        : kill_at != Clock::time_point::max() ? kill_at
                                                              : now + std::chrono::milliseconds(10);
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - now);
      if (auto line = child.read_line(std::max(left, std::chrono::milliseconds(1)))) take(*line);
    }
    if (met) ++faults_met;
    ::kill(child.pid(), SIGKILL);
    ++kills;
    ASSERT_TRUE(child.wait_for_exit(std::chrono::seconds(10)));
    // Lines written before the kill are still in the pipe.
    while (auto line = child.read_line(std::chrono::milliseconds(200))) take(*line);
    const auto ran_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    // The next run starts where this one's fast clock had got to, and a minute later.
    wall_start_ms += (ran_ms + 50) * kSpeed + 60000;
  }
  svc.clear_faults();

  // Every file in the queue is whole.
  std::map<std::string, json> queued;  // hash -> block
  int temp_files = 0, shots = 0, unnamed_shots = 0;
  std::map<std::string, std::string> named_shots;  // file -> "session seq monitor taken-at-ms"
  for (const auto& e : fs::directory_iterator(qdir)) {
    const std::string name = e.path().filename().string();
    const auto bytes = util::read_file(e.path());
    ASSERT_TRUE(bytes.has_value()) << name;
    if (name.starts_with(".") && name.find(".tmp-") != std::string::npos) {
      ++temp_files;  // an atomic write the kill cut short; never taken for a queue file
    } else if (is_block_file_name(name)) {
      const json j = json::parse(*bytes, nullptr, false);
      ASSERT_TRUE(j.is_object()) << name << " does not parse";
      ASSERT_TRUE(j["block"].is_object()) << name;
      queued[j["block"]["hash"]] = j["block"];
      for (auto& s : j["shots"])
        named_shots[s["file"]] = j["sessionId"].get<std::string>() + " " +
                                 std::to_string(j["seq"].get<uint32_t>()) + " " +
                                 std::to_string(s["monitorIndex"].get<uint32_t>()) + " " +
                                 std::to_string(*util::parse_rfc3339_millis(s["takenAt"]));
    } else if (is_shot_file_name(name)) {
      ++shots;
      EXPECT_TRUE(whole_shot(*bytes)) << name << " is not whole";
    } else if (name == ".disk-check") {
      // The disk check a kill cut short: it holds nothing of a block.
    } else if (name.starts_with("chain-")) {
      EXPECT_TRUE(record::parse_chain_head(*bytes).has_value()) << name;
    } else {
      ADD_FAILURE() << "unexpected file " << name;
    }
  }
  // A named screenshot that is gone was confirmed by the service before the kill (the flush
  // deletes each one as soon as its upload is confirmed).
  const auto confirmed = stored_shots(svc.db_path());
  int sent_ahead = 0;
  for (const auto& [file, id] : named_shots) {
    if (fs::exists(qdir / file)) continue;
    ++sent_ahead;
    EXPECT_TRUE(confirmed.count(id)) << file << " is named, gone and not on the service";
  }
  for (const auto& e : fs::directory_iterator(qdir)) {
    const std::string name = e.path().filename().string();
    if (is_shot_file_name(name) && !named_shots.count(name)) ++unnamed_shots;
  }

  // Every block reported sealed is on the service or in the queue.
  const auto on_service_before = stored_blocks(svc.db_path());
  std::set<std::string> hashes;
  std::set<std::tuple<std::string, uint32_t, std::string>> by_prev;  // session, seq, prev
  for (const auto& b : on_service_before) {
    hashes.insert(b.hash);
    by_prev.insert({b.session, static_cast<uint32_t>(b.seq), b.prev});
  }
  for (const auto& [hash, block] : queued) {
    hashes.insert(hash);
    by_prev.insert({"", block["sequenceNo"].get<uint32_t>(), block["prevHash"]});
  }
  const auto found = [&](const Sealed& s) {
    if (!s.final) return hashes.count(s.hash) > 0;
    return by_prev.count({s.session, s.seq, s.hash}) > 0 || by_prev.count({"", s.seq, s.hash}) > 0;
  };
  for (const auto& s : sealed) EXPECT_TRUE(found(s)) << s.session << " block " << s.seq << " lost";
  const size_t queued_before = queued.size();

  // Drain what is left, then the service holds each session's chain whole.
  {
    test::Child drain({child_exe, root.string(), std::to_string(svc.port()), user.token,
                       sessions[0], std::to_string(wall_start_ms), "1", "--drain"},
                      {{"KELV_BLOCK_SECS", "30"}});
    const auto line = drain.read_line(std::chrono::seconds(240));
    ASSERT_TRUE(line && *line == "DRAINED") << (line ? *line : "no answer");
    ASSERT_TRUE(drain.wait_for_exit(std::chrono::seconds(10)));
  }
  EXPECT_EQ(count_blocks(qdir), 0u);
  for (const auto& e : fs::directory_iterator(qdir))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos)
        << "temporary file left after the sweep: " << e.path().filename();

  const auto on_service = stored_blocks(svc.db_path());
  std::map<std::string, std::map<int64_t, std::set<std::pair<std::string, std::string>>>> chains;
  std::set<std::string> stored_hashes;
  for (const auto& b : on_service) {
    EXPECT_EQ(b.status, "ok") << b.session << " block " << b.seq;
    chains[b.session][b.seq].insert({b.prev, b.hash});
    stored_hashes.insert(b.hash);
  }
  for (const auto& s : sealed) {
    if (!s.final) {
      EXPECT_TRUE(stored_hashes.count(s.hash)) << s.session << " block " << s.seq << " lost";
    } else {
      bool there = false;
      for (const auto& [prev, hash] : chains[s.session][s.seq]) there = there || prev == s.hash;
      EXPECT_TRUE(there) << s.session << " final block " << s.seq << " lost";
    }
  }
  size_t total = 0;
  for (const auto& session : sessions) {
    SCOPED_TRACE(session);
    const auto& chain = chains[session];
    ASSERT_FALSE(chain.empty());
    std::string prev = "GENESIS";
    int64_t expect = 0;
    for (const auto& [seq, versions] : chain) {
      EXPECT_EQ(seq, expect) << "gap before block " << seq;
      ASSERT_EQ(versions.size(), 1u) << "fork at block " << seq;
      EXPECT_EQ(versions.begin()->first, prev) << "block " << seq << " does not follow";
      prev = versions.begin()->second;
      expect = seq + 1;
      ++total;
    }
    auto r = svc.request("GET", "/sessions/" + session, std::nullopt, user.token);
    EXPECT_EQ(r.data()["tamperSuspected"], false) << r.body;
  }

  const auto secs =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count() / 1000.0;
  std::printf(
      "[nothing-lost] %d kills, %zu blocks reported sealed (%d final), %zu blocks on the "
      "service in %d unbroken chains, %zu queued before the drain, %d screenshot files queued "
      "(%d named by no block, %d named ones already confirmed), %d temporary files left by kills, "
      "%d disk faults (%d met a write), %.1f s\n",
      kills, sealed.size(), finals, total, kSessions, queued_before, shots, unnamed_shots,
      sent_ahead, temp_files, disk_faults, faults_met, secs);
  RecordProperty("kills", kills);
  RecordProperty("sealed", static_cast<int>(sealed.size()));
  RecordProperty("stored", static_cast<int>(total));
  RecordProperty("disk_faults", disk_faults);
  if (!no_faults) ::umount2(root.c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace kelv::sync
