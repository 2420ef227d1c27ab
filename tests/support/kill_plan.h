// What a reliability run of the real core does to it — the plan — and what it saw happen — the
// log. A run starts the reliability child (tests/sync/child) again and again against the
// reference service and kills it with SIGKILL at random moments, meanwhile failing the service,
// the disk and the clock as the plan says; every choice comes from one seed, so a run is
// replayed by giving that seed again. Used by the "nothing lost" test and the chaos run.
#pragma once
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kelv::test {

struct KillPlan {
  std::string name;  // prefixes the lines printed and the session ids
  uint64_t seed = 0;
  // Says how to run this plan again with the same seed (printed at the start and on failure).
  std::string replay;

  int runs = 100;    // child processes started and killed
  int sessions = 4;  // the runs are shared out among these, in turn; the last run of each ends it
  int64_t speed = 6000;  // the child's fast clock
  int block_secs = 30;
  // The kill comes this long after the child is ready (uniformly drawn), or as long after a disk
  // fault is over and what was kept in memory meanwhile is saved.
  int kill_min_ms = 2;
  int kill_max_ms = 250;

  // Service faults: each run scripts up to `max_faults` rules drawn from the menu, each for 1 to
  // `max_fault_hits` requests (the reference service's /__control/faults rules).
  std::vector<nlohmann::json> fault_menu;
  int max_faults = 3;
  int max_fault_hits = 5;
  // The child's HTTP time-outs are divided by this, so that a delay of the service beyond them
  // is met within a run (see the child's --cut-timeouts).
  int cut_timeouts = 1;

  // Disk windows (root only: the data directory is a small file system of the test's own).
  // Percentage of runs with one window, which starts within `window_start_max_ms` and lasts up to
  // `window_max_ms`; with `read_only_windows`, half of them remount read-only instead of filling
  // the disk; with `spare_windows`, half of them also take every other place the core may keep
  // blocks (its state, cache and runtime directories, on a second small file system).
  int disk_window_pct = 33;
  int window_start_max_ms = 150;
  int window_max_ms = 150;
  bool read_only_windows = false;
  bool spare_windows = false;
  int data_fs_mb = 16;
  // Memory runs: runs (picked by the seed) whose blocks each carry two big screenshots while a
  // long window takes every place on disk and the service refuses blocks with 503, so sealed
  // blocks can only be kept in memory.
  int memory_runs = 0;
  int memory_window_ms = 3000;
  int memory_window_blocks = 30;  // or until this many blocks were sealed in it
  int64_t memory_speed = 6000;    // their fast clock, so that many blocks meet the window

  bool clock_jumps = false;  // 0 to 2 wall jumps of ±1 h or ±1 day per run
  bool long_names = false;   // windows with long, multibyte and blank-class names

  // What the core may keep in memory beyond its working set: the peak heap growth of each child
  // over its first figures must stay within this, `memory_slack_bytes`, and the screenshots of
  // `memory_slack_blocks` blocks of a memory run (copies of the block being sealed, posted and
  // kept while the oldest kept pictures are let go); 0: not checked.
  uint64_t held_bound_bytes = 0;
  uint64_t memory_slack_bytes = 12u << 20;
  int memory_slack_blocks = 4;
};

// A block the child reported sealed.
struct SealedReport {
  std::string session;
  uint32_t seq = 0;
  std::string hash;
  bool final = false;  // the last block of its session
  int shots = 0;
  int run = 0;  // the run that sealed it
};

// One child process.
struct RunReport {
  int blocks = 0;
  int64_t heap_first = -1;  // heap in use at the first figures after READY, bytes
  int64_t heap_peak = 0;
  int64_t rss_peak_kb = 0;
  bool big_shots = false;
  int shots_let_go = 0;  // as the sync state last said
  std::string window;    // the disk window's kind, if it had one
};

struct KillLog {
  std::vector<SealedReport> sealed;
  std::vector<RunReport> runs;
  std::vector<std::string> sessions;
  int kills = 0;
  std::map<std::string, int> disk_windows;  // by kind: "full", "read-only", "+spare", "memory"
  int disk_windows_met = 0;                 // ones during which the child reported a disk fault
  // Runs in which what the child kept in memory during a disk window was not saved within 20 s
  // of the window's end (killed then, as they must be at some point).
  int runs_never_saved = 0;
  int shots_let_go = 0;        // screenshots of kept blocks the core let go to bound its memory
  std::string no_disk_faults;  // why there were none, when there were none
  std::map<std::string, int> faults_met;  // by rule, hits the service answered with it
  std::map<int64_t, int> jumps_met;       // by size in seconds
  int64_t largest_lead_s = 0;             // the child's wall clock ahead of the real time, most
  std::map<size_t, int> long_names_met;   // by usage key size in bytes
  double run_secs = 0;                    // the runs, start to last kill
  size_t big_shot_bytes = 0;              // the memory runs' screenshot
};

}  // namespace kelv::test
