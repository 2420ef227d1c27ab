// Runs a `KillPlan` (support/kill_plan.h): the reference service with its test controls, one
// member with the plan's sessions, the data directory (a small file system of its own when the
// test runs as root, with a second one for the other places the core may keep blocks), and the
// reliability child started and killed run after run while the service, the disk and the clock
// fail as the plan draws from its seed. What the child reported goes into the `KillLog`; the
// checks of what survived are in support/kill_checks.h. Used from the test's thread only.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "capture/shots.h"
#include "support/child_process.h"
#include "support/dev_service.h"
#include "support/kill_plan.h"
#include "support/small_fs.h"
#include "sync/scope.h"
#include "util/atomic_file.h"

namespace kelv::test {

// Scripted service faults and how many requests each kind of fault answered: a rule's hits are
// counted from what the service says is left of it before the rules are cleared.
class FaultBook {
 public:
  explicit FaultBook(const DevService& svc) : svc_(svc) {}

  // "POST /sync/activity 400", "PUT /uploads/* drop", "POST /sync/app-usage delay 4000 ms".
  static std::string kind_of(const nlohmann::json& rule) {
    std::string k = rule.value("method", "POST") + " " + rule.value("path", "");
    if (rule.value("drop", false)) return k + " drop";
    if (rule.value("nonJson", false)) return k + " 502";
    if (rule.contains("status")) return k + " " + std::to_string(rule["status"].get<int>());
    return k + " delay " + std::to_string(rule.value("delayMs", 0)) + " ms";
  }

  void add(const nlohmann::json& rule) {
    svc_.add_fault(rule);
    added_.push_back(rule);
  }
  // Counts the hits of the rules added since the last call, then clears every rule. A kind's
  // hits are what its rules allowed less what is left of them.
  void tally_and_clear(std::map<std::string, int>& met) {
    if (!added_.empty()) {
      std::map<std::string, int> hits;
      for (const auto& rule : added_) hits[kind_of(rule)] += rule.value("count", 1);
      auto left = svc_.request("GET", "/__control/faults").data().value("faults", json::array());
      for (const auto& l : left) {
        json as_added = {{"path", l.value("path", "")}};
        if (!l.value("method", "").empty()) as_added["method"] = l["method"];
        if (l.value("drop", false)) as_added["drop"] = true;
        if (l.value("status", 0) != 0) as_added["status"] = l["status"];
        if (l.value("delayMs", 0) != 0) as_added["delayMs"] = l["delayMs"];
        const std::string kind = kind_of(as_added);
        if (hits.count(kind)) hits[kind] -= l.value("remaining", 0);
      }
      for (const auto& [kind, n] : hits)
        if (n > 0) met[kind] += n;
    }
    added_.clear();
    svc_.clear_faults();
  }

 private:
  const DevService& svc_;
  std::vector<nlohmann::json> added_;
};

// Whether screenshot bytes are a whole WebP file: "RIFF", the length of the rest, "WEBP".
inline bool whole_webp(const std::string& b) {
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WEBP") != 0) return false;
  const uint32_t len = static_cast<uint8_t>(b[4]) | static_cast<uint8_t>(b[5]) << 8 |
                       static_cast<uint8_t>(b[6]) << 16 |
                       static_cast<uint32_t>(static_cast<uint8_t>(b[7])) << 24;
  return len == b.size() - 8;
}

// WebP pictures of random pixels, `width` × `height`, from `rng`.
inline std::string noise_webp(std::mt19937_64& rng, uint32_t width, uint32_t height) {
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>(rng());
  return capture::encode_webp(rgba.data(), width, height);
}

class KillRuns {
 public:
  explicit KillRuns(KillPlan plan)
      : plan_(std::move(plan)),
        rng_(plan_.seed),
        faults_(svc_),
        root_(data_.path() / "com.kelv.tracker"),
        spare_(data_.path() / "spare"),
        shot_files_(data_.path() / "shot-files") {
    std::printf("[%s] seed %llu; replay: %s\n", plan_.name.c_str(),
                static_cast<unsigned long long>(plan_.seed), plan_.replay.c_str());
    const bool wants_disk = plan_.disk_window_pct > 0 || plan_.memory_runs > 0;
    if (wants_disk) {
      if (auto why = private_mounts()) {
        log_.no_disk_faults = *why;
      } else {
        data_fs_ = std::make_unique<SmallFs>(root_, plan_.data_fs_mb);
        spare_fs_ = std::make_unique<SmallFs>(spare_, 16);
        if (data_fs_->error()) log_.no_disk_faults = *data_fs_->error();
        if (spare_fs_->error()) log_.no_disk_faults = *spare_fs_->error();
      }
      if (!log_.no_disk_faults.empty())
        std::printf("[%s] without disk faults: %s\n", plan_.name.c_str(),
                    log_.no_disk_faults.c_str());
    }
    for (const char* d : {"state", "cache", "runtime"})
      std::filesystem::create_directories(spare_ / d);
    std::filesystem::permissions(spare_ / "runtime", std::filesystem::perms::owner_all);

    user_ = svc_.create_user(plan_.name + "@example.test");
    qdir_ = kelv::scope::queue_dir(root_, kelv::scope::key_from_token(user_.token));
    for (int s = 0; s < plan_.sessions; ++s) {
      log_.sessions.push_back(plan_.name + "-" + std::to_string(plan_.seed % 100000) + "-" +
                              std::to_string(s));
      svc_.start_session(user_, log_.sessions.back(), "2025-01-01T00:00:00.000Z");
    }

    std::filesystem::create_directories(shot_files_);
    std::mt19937_64 pixels(plan_.seed);
    const std::pair<uint32_t, uint32_t> small[] = {{16, 16}, {40, 30}, {64, 48}, {96, 96}};
    for (size_t i = 0; i < std::size(small); ++i)
      write(shot_files_ / ("small-" + std::to_string(i) + ".webp"),
            noise_webp(pixels, small[i].first, small[i].second));
    while (memory_runs_.size() < static_cast<size_t>(std::min(plan_.memory_runs, plan_.runs)))
      memory_runs_.insert(static_cast<int>(rng_() % plan_.runs));
    if (plan_.memory_runs > 0) {
      const std::string big = noise_webp(pixels, 2560, 1440);
      log_.big_shot_bytes = big.size();
      write(shot_files_ / "big.webp", big);
    }

    wall_ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  }

  const KillPlan& plan() const { return plan_; }
  KillLog& log() { return log_; }
  DevService& service() { return svc_; }
  const DevService::User& user() const { return user_; }
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& queue_dir() const { return qdir_; }
  // The state, cache and runtime directories the child is given.
  const std::filesystem::path& spare_dir() const { return spare_; }
  std::string child_exe() const { return std::string(KELV_BUILD_DIR) + "/kelv-nothing-lost-child"; }
  // The environment of every child.
  std::map<std::string, std::string> child_env() const {
    return {{"KELV_BLOCK_SECS", std::to_string(plan_.block_secs)},
            {"XDG_STATE_HOME", (spare_ / "state").string()},
            {"XDG_CACHE_HOME", (spare_ / "cache").string()},
            {"XDG_RUNTIME_DIR", (spare_ / "runtime").string()},
            {"XDG_SESSION_TYPE", ""},
            {"WAYLAND_DISPLAY", ""}};
  }
  std::vector<std::string> child_args(const std::string& session, uint64_t seed,
                                      int64_t speed) const {
    return {child_exe(),
            root_.string(),
            std::to_string(svc_.port()),
            user_.token,
            session,
            std::to_string(wall_ms_),
            std::to_string(seed),
            "--speed=" + std::to_string(speed),
            "--cut-timeouts=" + std::to_string(plan_.cut_timeouts),
            "--shots=" + shot_files_.string()};
  }

  // Every run of the plan.
  void run_all() {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < plan_.runs; ++i) run_one(i);
    faults_.tally_and_clear(log_.faults_met);
    log_.run_secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }

  // With the service well again, runs the sync loop alone until the queue holds no block file;
  // answers the child's last word ("DRAINED", "NOT DRAINED <n>", or why there was none).
  std::string drain() {
    faults_.tally_and_clear(log_.faults_met);
    if (data_fs_) data_fs_->free();
    auto args = child_args(log_.sessions[0], 1, plan_.speed);
    args.push_back("--drain");
    Child drain(args, child_env());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    std::optional<std::string> line;
    while (std::chrono::steady_clock::now() < until) {
      line = drain.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now()));
      if (!line || !line->starts_with("MEM ")) break;
    }
    drain.wait_for_exit(std::chrono::seconds(10));
    return line.value_or("no answer within 240 s");
  }

 private:
  static void write(const std::filesystem::path& p, const std::string& bytes) {
    if (auto w = util::write_file_atomic(p, bytes); !w) ADD_FAILURE() << p << ": " << w.error();
  }

  struct Window {
    bool on = false;
    bool read_only = false;
    bool spare = false;   // every other place too
    bool memory = false;  // with the service refusing blocks and big screenshots
    std::chrono::milliseconds start{0}, length{0};
  };

  // Starts (or ends) a disk window; false when the disk could not be made to fail.
  bool set_window(const Window& w, bool start, pid_t child) {
    std::vector<SmallFs*> fss{data_fs_.get()};
    if (w.spare) fss.push_back(spare_fs_.get());
    bool ok = true;
    for (auto* fs : fss) {
      if (w.read_only)
        ok = fs->set_read_only(start) && ok;
      else if (start)
        ok = fs->fill() == ENOSPC && ok;
      else
        fs->free();
    }
    // The big pictures come while the window lasts: blocks carrying them, sealed at a fast
    // clock's pace, would otherwise fill any disk faster than the service can take them.
    if (w.memory) ::kill(child, start ? SIGUSR1 : SIGUSR2);
    if (w.memory && start)
      faults_.add({{"path", "/sync/activity"}, {"status", 503}, {"count", 1000000}});
    if (w.memory && !start) faults_.tally_and_clear(log_.faults_met);
    return ok;
  }

  int session_of(int run) const {
    const int per = std::max(1, plan_.runs / plan_.sessions);
    return std::min(run / per, plan_.sessions - 1);
  }

  void take(const std::string& line, RunReport& run, bool ready) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string x; in >> x;) w.push_back(x);
    if (w.empty()) return;
    recent_.push_back(line.substr(0, 200));
    if (recent_.size() > 8) recent_.erase(recent_.begin());
    if (w[0] == "DISK" && w.size() == 2) {
      if (w[1] == "BAD") kept_ = met_ = true;
      if (w[1] == "OK") kept_ = false;
    } else if (w[0] == "SEALED" && w.size() == 6) {
      log_.sealed.push_back({w[1], static_cast<uint32_t>(std::stoul(w[2])), w[3], w[5] == "1",
                             std::stoi(w[4]), static_cast<int>(log_.runs.size())});
      if (w[5] != "1") ++run.blocks;
    } else if (w[0] == "JUMP" && w.size() == 2) {
      ++log_.jumps_met[std::stoll(w[1])];
      jumped_s_ += std::stoll(w[1]);
    } else if (w[0] == "DROPPED" && w.size() == 2) {
      run.shots_let_go = std::stoi(w[1]);
    } else if (w[0] == "WINDOW" && w.size() == 2) {
      ++log_.long_names_met[std::stoul(w[1])];
    } else if (w[0] == "MEM" && w.size() == 4) {
      const int64_t heap = std::stoll(w[3]);
      run.rss_peak_kb = std::max<int64_t>(run.rss_peak_kb, std::stoll(w[2]));
      if (ready && run.heap_first < 0) run.heap_first = heap;
      run.heap_peak = std::max(run.heap_peak, heap);
    }
  }

  void run_one(int i) {
    using Clock = std::chrono::steady_clock;
    using ms = std::chrono::milliseconds;
    const std::string& session = log_.sessions[session_of(i)];
    const bool last_of_session = i == plan_.runs - 1 || session_of(i + 1) != session_of(i);

    // Every draw is made whatever the plan uses, so a seed means the same on every machine.
    faults_.tally_and_clear(log_.faults_met);
    const int n_faults = static_cast<int>(rng_() % (plan_.max_faults + 1));
    for (int f = 0; f < n_faults; ++f) {
      nlohmann::json rule = plan_.fault_menu.empty()
                                ? nlohmann::json()
                                : plan_.fault_menu[rng_() % plan_.fault_menu.size()];
      const int hits = 1 + static_cast<int>(rng_() % plan_.max_fault_hits);
      if (rule.is_null()) continue;
      rule["count"] = hits;
      faults_.add(rule);
    }
    const uint64_t child_seed = rng_();
    std::vector<std::string> options;
    const long end_after = 1 + static_cast<long>(rng_() % 2);
    if (last_of_session) options.push_back("--end-after=" + std::to_string(end_after));
    const int n_jumps = static_cast<int>(rng_() % 3);
    // How far the child's wall clock is from the real time: the fast clock's own advance (a
    // memory run alone moves it a day or more) and the jumps so far.
    const int64_t lead_s = (wall_ms_ - std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count()) /
                           1000;
    log_.largest_lead_s = std::max(log_.largest_lead_s, lead_s);
    for (int j = 0; j < n_jumps; ++j) {
      const int64_t at_ms = static_cast<int64_t>(rng_() % (plan_.kill_max_ms * plan_.speed));
      static constexpr int64_t kSizes[] = {3600, -3600, 86400, -86400};
      int64_t by = kSizes[rng_() % 4];
      // The jumps steer the clock back to within two days of the real time: files carry real
      // times, and a clock a week ahead of them rightly makes the core take kept blocks and
      // blocks set aside for a week old and let them go.
      const int64_t after = lead_s + planned_s_ + by;
      if (after > 2 * 86400) by = -std::abs(by);
      if (after < -2 * 86400) by = std::abs(by);
      if (!plan_.clock_jumps) continue;
      planned_s_ += by;
      options.push_back("--jump=" + std::to_string(at_ms) + ":" + std::to_string(by));
    }
    planned_s_ = 0;
    if (plan_.long_names) options.push_back("--names");
    Window win;
    const bool can_fail_disk = data_fs_ != nullptr && log_.no_disk_faults.empty();
    win.on = rng_() % 100 < static_cast<uint64_t>(plan_.disk_window_pct);
    win.memory = memory_runs_.count(i) > 0;
    win.read_only = plan_.read_only_windows && rng_() % 2 == 0;
    win.spare = (plan_.spare_windows && rng_() % 2 == 0) || win.memory;
    win.start = ms(2 + rng_() % plan_.window_start_max_ms);
    win.length = win.memory ? ms(plan_.memory_window_ms) : ms(5 + rng_() % plan_.window_max_ms);
    win.on = can_fail_disk && (win.on || win.memory);
    win.memory = win.memory && win.on;
    const ms kill_delay(plan_.kill_min_ms + rng_() % (plan_.kill_max_ms - plan_.kill_min_ms + 1));
    if (win.memory) options.push_back("--big-shots");
    const int64_t speed = win.memory ? plan_.memory_speed : plan_.speed;
    auto args = child_args(session, child_seed, speed);
    args.insert(args.end(), options.begin(), options.end());

    RunReport run;
    run.big_shots = win.memory;
    const int64_t jumped_before = jumped_s_;
    recent_.clear();
    kept_ = met_ = false;
    const auto t0 = Clock::now();
    Child child(args, child_env());
    bool ready = false;
    while (!ready) {
      const auto line = child.read_line(std::chrono::seconds(30));
      if (!line) break;
      ready = *line == "READY";
      take(*line, run, false);
    }
    if (!ready) {
      ADD_FAILURE() << plan_.name << " run " << i << " did not start; replay: " << plan_.replay;
    }

    // A disk window: the disk fails at a drawn moment and mends a drawn while later; the kill
    // then waits until the child has saved what it kept in memory meanwhile (a kill loses
    // memory, whatever the program does).
    const auto started = Clock::now();
    const auto fail_at = started + win.start;
    // A memory run's window also ends once it has met its blocks: what the core kept meanwhile
    // must fit on the disk afterwards.
    auto mend_at = fail_at + win.length;
    int blocks_at_fail = 0;
    auto kill_at = win.on ? Clock::time_point::max() : started + kill_delay;
    bool failed = false, mended = false, gave_up = false;
    while (ready && Clock::now() < kill_at) {
      const auto now = Clock::now();
      if (win.on && !failed && now >= fail_at) {
        failed = true;
        blocks_at_fail = run.blocks;
        if (!set_window(win, true, child.pid()))
          ADD_FAILURE() << "run " << i << ": the disk did not fail";
        run.window = win.memory      ? "memory"
                     : win.read_only ? (win.spare ? "read-only, all places" : "read-only")
                                     : (win.spare ? "full, all places" : "full");
        ++log_.disk_windows[run.window];
      }
      if (win.memory && failed && !mended &&
          run.blocks - blocks_at_fail >= plan_.memory_window_blocks)
        mend_at = std::min(mend_at, now);
      if (win.on && failed && !mended && now >= mend_at) {
        mended = true;
        set_window(win, false, child.pid());
      }
      // A fault that met a write is over once the child says so; the margin lets a report of
      // the fault that was on its way arrive first.
      if (win.on && mended && !kept_ && kill_at == Clock::time_point::max() &&
          now >= mend_at + ms(50))
        kill_at = now + kill_delay;
      if (!gave_up && now >= (mended ? mend_at : started) + std::chrono::seconds(20)) {
        gave_up = true;
        ++log_.runs_never_saved;
        ADD_FAILURE() << plan_.name << " run " << i
                      << ": blocks kept in memory were never saved; last lines: "
                      << testing::PrintToString(recent_) << "; replay: " << plan_.replay;
        kill_at = now;
        break;
      }
      const auto next = !win.on                               ? kill_at
                        : !failed                             ? fail_at
                        : !mended                             ? mend_at
                        : kill_at != Clock::time_point::max() ? kill_at
                                                              : now + ms(10);
      const auto left = std::chrono::duration_cast<ms>(next - now);
      if (auto line = child.read_line(std::max(left, ms(1)))) take(*line, run, true);
    }
    if (failed && !mended) set_window(win, false, child.pid());
    if (met_) ++log_.disk_windows_met;
    ::kill(child.pid(), SIGKILL);
    ++log_.kills;
    if (!child.wait_for_exit(std::chrono::seconds(10))) ADD_FAILURE() << "run " << i << " lives on";
    // Lines written before the kill are still in the pipe.
    while (auto line = child.read_line(ms(200))) take(*line, run, true);
    log_.shots_let_go += run.shots_let_go;
    log_.runs.push_back(run);
    const auto ran_ms = std::chrono::duration_cast<ms>(Clock::now() - t0).count();
    // The next run starts where this one's fast clock had got to, jumps included, and a minute
    // later.
    wall_ms_ += (ran_ms + 50) * speed + 60000 + (jumped_s_ - jumped_before) * 1000;
  }

  KillPlan plan_;
  std::mt19937_64 rng_;
  DevService svc_;
  FaultBook faults_;
  TempDir data_;
  std::filesystem::path root_, spare_, shot_files_, qdir_;
  std::unique_ptr<SmallFs> data_fs_, spare_fs_;
  DevService::User user_;
  KillLog log_;
  int64_t wall_ms_ = 0;
  int64_t jumped_s_ = 0;   // wall jumps met so far, seconds
  int64_t planned_s_ = 0;  // of this run's jumps, while they are drawn
  // The current run's: a disk fault is being reported; one was; the child's last lines.
  bool kept_ = false, met_ = false;
  std::vector<std::string> recent_;
  std::set<int> memory_runs_;
};

}  // namespace kelv::test
