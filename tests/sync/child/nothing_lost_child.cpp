// The child process of the reliability tests ("nothing lost" and the chaos run). It runs the real
// capture and sync engines of the application, wired as the application wires them — a capture
// session resumed from its chain head, the once-a-second tick sealing blocks on a fast clock, the
// sync engine queueing and delivering them, its loop on its own thread — against the reference
// service, until the test kills it. Only the desktop is played: input arrives through the
// engine's own input callback at seeded seconds, the window in front comes from a seeded list,
// and screenshots are WebP files the test made, handed to the block as the screenshot step would.
// Between the two engines sits an observer that reports each block as soon as the sync engine
// has taken it (queued on disk, or kept in memory while the disk refuses it).
//
// It reports on standard output, one line each:
//   "MEM <rss kB> <peak rss kB> <heap bytes in use>" at start and after every block and
//     every 64 ticks;
//   "READY" once the session runs;
//   "SEALED <session> <seq> <hash> <screenshots> <final: 0 or 1>" for each block;
//   "JUMP <seconds>" when a scripted wall jump has come;
//   "WINDOW <bytes>" when a window whose usage key is over 512 bytes comes to the front;
//   "DISK BAD" when the disk stops taking its blocks (the sync state names the disk), and
//     "DISK OK" once everything kept in memory meanwhile is saved or sent.
//   "DROPPED <n>" when the sync state's count of screenshots let go to bound the memory of kept
//     blocks changes.
//
// Usage: kelv-nothing-lost-child DATA_DIR PORT TOKEN SESSION_ID WALL_START_MS SEED [options]
//   --end-after=N      ends the session after N blocks, as the member pressing stop would,
//                      and waits to be killed;
//   --drain            only runs the sync loop until the queue holds no block file, then says
//                      "DRAINED" (or "NOT DRAINED <n>" once passes stop making progress);
//   --speed=N          the fast clock's speed (default 6000);
//   --jump=AT_MS:BY_S  sets the wall clock on (or back) by BY_S seconds once AT_MS ms of fast
//                      time have passed; repeatable;
//   --names            puts windows with long, multibyte and blank-class names in front too;
//   --shots=DIR        screenshots are the files small-*.webp (and big.webp) of DIR;
//   --big-shots        from SIGUSR1 to SIGUSR2, every block also gets big.webp, for each of two
//                      monitors;
//   --cut-timeouts=N   divides every HTTP time-out by N (at least a second), so a service that
//                      stops answering is met within a run of a clock N times faster.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "capture/engine.h"
#include "capture/session.h"
#include "kelv/config.h"
#include "platform/active_window.h"
#include "platform/command_runner.h"
#include "platform/image_decoder.h"
#include "platform/input_hook.h"
#include "platform/linux/curl_http.h"
#include "platform/linux/proc_process_list.h"
#include "platform/random.h"
#include "platform/screen_capture.h"
#include "support/capture_probe.h"
#include "support/fast_clock.h"
#include "sync/child/window_names.h"
#include "sync/engine.h"
#include "sync/queue_files.h"
#include "util/atomic_file.h"
#include "util/data_dir.h"
#include "util/thread_annotations.h"

namespace {

using namespace kelv;
namespace fs = std::filesystem;

void say(const std::string& line) {
  const std::string l = line + "\n";
  // One write per line: a line is either in the pipe whole or not at all.
  [[maybe_unused]] auto n = ::write(STDOUT_FILENO, l.data(), l.size());
}

// This process's memory: resident now, resident at its peak, and the C library's heap in use
// (small blocks and the large ones it maps on its own).
std::string mem_line() {
  std::ifstream status("/proc/self/status");
  std::string rss = "0", hwm = "0";
  for (std::string line; std::getline(status, line);) {
    std::istringstream in(line);
    std::string key, value;
    in >> key >> value;
    if (key == "VmRSS:") rss = value;
    if (key == "VmHWM:") hwm = value;
  }
  const struct mallinfo2 m = ::mallinfo2();
  return "MEM " + rss + " " + hwm + " " + std::to_string(m.uordblks + m.hblkhd);
}

class ChildApp final : public platform::AppHandle {
 public:
  explicit ChildApp(fs::path root) : root_(std::move(root)) {}
  void emit(std::string_view name, const nlohmann::json& payload) override {
    if (name != "kelv:sync-state") return;
    const bool disk = payload.value("lastErrorKind", nlohmann::json()) == "disk";
    const int64_t dropped = payload.value("screenshotsDropped", int64_t{0});
    std::lock_guard lock(mu_);
    if (disk != disk_bad_) say(disk ? "DISK BAD" : "DISK OK");
    disk_bad_ = disk;
    if (dropped != dropped_) say("DROPPED " + std::to_string(dropped));
    dropped_ = dropped;
  }
  std::expected<fs::path, std::string> data_dir() const override { return root_; }

 private:
  fs::path root_;
  std::mutex mu_;
  bool disk_bad_ = false;  // guarded by mu_
  int64_t dropped_ = 0;    // guarded by mu_
};

// The window in front, as the main loop sets it. Thread-safe.
class PlayedWindow final : public platform::ActiveWindow {
 public:
  std::optional<platform::WindowInfo> lookup() override {
    std::lock_guard lock(mu_);
    return window_;
  }
  void set(platform::WindowInfo w) {
    std::lock_guard lock(mu_);
    window_ = std::move(w);
  }

 private:
  std::mutex mu_;
  std::optional<platform::WindowInfo> window_;  // guarded by mu_
};

// No desktop to ask for its idle time: every tool exits as `gdbus` does without the service.
class NoDesktopTools final : public platform::CommandRunner {
 public:
  std::expected<platform::CommandOutput, std::string> run(
      const std::string&, const std::vector<std::string>&) override {
    return platform::CommandOutput{1, ""};
  }
};

// The real HTTP client with every time-out divided by `by`, at least a second.
class CutTimeouts final : public platform::HttpFactory {
 public:
  CutTimeouts(platform::HttpFactory& real, int64_t by) : real_(real), by_(by) {}

 protected:
  std::expected<std::unique_ptr<platform::HttpClient>, std::string> open_client(
      std::chrono::seconds timeout, const platform::StopSignal* cancel) override {
    return real_.make_client(std::max(std::chrono::seconds(1), timeout / by_), cancel);
  }

 private:
  platform::HttpFactory& real_;
  int64_t by_;
};

// Passes sealed blocks on to the sync engine and reports each once the engine has taken it.
class ReportingSink final : public record::BlockSink {
 public:
  explicit ReportingSink(record::BlockSink& next) : next_(next) {}
  record::QueuedBlock queue(const record::SealedBlock& b) override {
    auto q = next_.queue(b);
    say("SEALED " + b.session_id + " " + std::to_string(b.seq) + " " + b.payload.hash + " " +
        std::to_string(b.shots.size()) + (b.final ? " 1" : " 0"));
    if (!b.final) ++sealed;
    return q;
  }
  void deliver(const record::SealedBlock& b, const record::QueuedBlock& q) override {
    next_.deliver(b, q);
  }
  record::ChainHead chain_position(const fs::path& queue_dir, const std::string& session_id,
                                   record::ChainHead from) override {
    return next_.chain_position(queue_dir, session_id, std::move(from));
  }
  std::atomic<long> sealed{0};  // non-final blocks

 private:
  record::BlockSink& next_;
};

// The test signals the start (SIGUSR1) and the end (SIGUSR2) of a while in which blocks get big
// pictures. Both signals are blocked in every thread and taken here, between ticks.
sigset_t big_shot_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR1);
  sigaddset(&set, SIGUSR2);
  return set;
}
// Takes the signals that came since the last call; answers whether big pictures are on now.
bool big_shots_now(bool on) {
  const sigset_t set = big_shot_signals();
  const timespec none{0, 0};
  for (int sig; (sig = ::sigtimedwait(&set, nullptr, &none)) > 0;) on = sig == SIGUSR1;
  return on;
}

struct Options {
  fs::path root;
  std::string port, token, session;
  int64_t wall_start_ms = 0;
  uint64_t seed = 0;
  bool drain = false;
  long end_after = -1;
  int64_t speed = 6000;
  std::vector<test::WallJump> jumps;
  bool names = false;
  fs::path shots_dir;
  bool big_shots = false;
  int64_t cut_timeouts = 1;
};

std::optional<Options> parse(int argc, char** argv) {
  if (argc < 7) return std::nullopt;
  Options o;
  o.root = argv[1];
  o.port = argv[2];
  o.token = argv[3];
  o.session = argv[4];
  o.wall_start_ms = std::stoll(argv[5]);
  o.seed = std::stoull(argv[6]);
  for (int i = 7; i < argc; ++i) {
    const std::string a = argv[i];
    const auto value = [&](const char* name) -> std::optional<std::string> {
      const std::string n = name;
      if (a.rfind(n, 0) != 0) return std::nullopt;
      return a.substr(n.size());
    };
    if (a == "--drain") {
      o.drain = true;
    } else if (auto v = value("--end-after=")) {
      o.end_after = std::stol(*v);
    } else if (auto v = value("--speed=")) {
      o.speed = std::stoll(*v);
    } else if (auto v = value("--jump=")) {
      const size_t colon = v->find(':');
      if (colon == std::string::npos) return std::nullopt;
      o.jumps.push_back({std::stoll(v->substr(0, colon)) * 1000000,
                         std::stoll(v->substr(colon + 1)) * 1000000000});
    } else if (a == "--names") {
      o.names = true;
    } else if (auto v = value("--shots=")) {
      o.shots_dir = *v;
    } else if (a == "--big-shots") {
      o.big_shots = true;
    } else if (auto v = value("--cut-timeouts=")) {
      o.cut_timeouts = std::max<int64_t>(1, std::stoll(*v));
    } else {
      return std::nullopt;
    }
  }
  return o;
}

// The screenshot files the test made: the small ones, then big.webp when there is one.
struct ShotFiles {
  std::vector<std::string> small;
  std::string big;
};
ShotFiles load_shots(const fs::path& dir) {
  ShotFiles out;
  if (dir.empty()) return out;
  std::vector<fs::path> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path());
  std::sort(names.begin(), names.end());
  for (const auto& p : names) {
    auto bytes = util::read_file(p);
    if (!bytes) continue;
    if (p.filename() == "big.webp")
      out.big = std::move(*bytes);
    else if (p.filename().string().starts_with("small-"))
      out.small.push_back(std::move(*bytes));
  }
  return out;
}

// The sync loop alone, until the queue holds no block file.
int drain(sync::Engine& sync) {
  uint32_t left = UINT32_MAX;
  for (int still = 0; still < 50; ++still) {
    sync.wake();
    sync.run_sync_loop(1);
    const uint32_t n = sync::count_blocks(*sync.queue_dir());
    if (n == 0) {
      say("DRAINED");
      return 0;
    }
    if (n < left) still = 0;
    left = std::min(left, n);
  }
  say("NOT DRAINED " + std::to_string(left));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const auto parsed = parse(argc, argv);
  if (!parsed) {
    std::fprintf(stderr,
                 "usage: %s DATA_DIR PORT TOKEN SESSION WALL_START_MS SEED [--drain] "
                 "[--end-after=N] [--speed=N] [--jump=AT_MS:BY_S]... [--names] [--shots=DIR] "
                 "[--big-shots] [--cut-timeouts=N]\n",
                 argv[0]);
    return 2;
  }
  const Options& o = *parsed;
  // Before any thread starts, so that every thread inherits the mask.
  const sigset_t signals = big_shot_signals();
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::mt19937_64 rng(o.seed);
  say(mem_line());

  static test::FastClock fast(o.wall_start_ms * 1000000, o.speed, o.jumps);
  const std::string dev = config::kDevEndpoint;
  static platform::linux_impl::CurlHttp curl;
  curl.connect_instead(dev.substr(dev.find("//") + 2), "127.0.0.1:" + o.port);

  // The real capture, sealing, queueing and sync on a fast clock, wired as app::Core wires
  // them, with the reporting observer between the two; the desktop is played.
  auto app = std::make_shared<ChildApp>(o.root);
  static platform::NoInputHook no_hook;
  static platform::NoScreenCapture no_screens;
  static PlayedWindow window;
  static NoDesktopTools no_tools;
  static platform::NoImageDecoder no_images;
  static platform::DefaultRandom random;
  static CutTimeouts http(curl, o.cut_timeouts);
  // Killed at any moment, never destroyed: the engines' threads run until then.
  // The spare places are the state, cache and runtime directories, as the application finds
  // them (the test gives the child its own).
  auto& sync =
      *new sync::Engine(sync::Deps{fast, *app, http, random, nullptr, util::spare_data_roots()});
  auto& sink = *new ReportingSink(sync);
  auto& capture = *new capture::Engine(capture::Deps{
      fast, *app, no_hook, no_screens, window,
      [] { return platform::linux_impl::make_proc_process_list(); }, no_tools, no_images, sink});
  if (!sync.set_sync_auth({.backend = dev, .token = o.token})) return 3;
  if (o.drain) return drain(sync);

  const ShotFiles shots = load_shots(o.shots_dir);
  const auto plain = test::plain_windows();
  const auto long_ones = test::long_windows();
  window.set(plain[0]);

  sync.start();
  // `begin_capture`, as app::Core runs it. No screenshots planned: the played ones below stand
  // in for the screenshot step.
  const capture::BeginArgs a{
      {.backend = dev, .token = o.token}, o.session, 0, false, 5, std::nullopt};
  if (auto ok = capture::check_begin_args(a); !ok) {
    std::fprintf(stderr, "begin_capture: %s\n", capture::error_text(ok.error().kind));
    return 4;
  }
  sync.set_scope(a.auth.token);
  const auto queue_dir = sync.queue_dir();
  if (!queue_dir) return 4;
  sync.prepare_queue_dir(*queue_dir);
  capture.begin(a, *queue_dir);
  say("READY");

  int64_t block_start = 0;
  {
    auto locked = capture::EngineProbe(capture).capture();
    block_start = locked->block_start_ns;
  }
  size_t jumps_told = 0;
  size_t shots_in_block = 0;
  bool big_now = false;
  for (long ticks = 0;; ++ticks) {
    if (sink.sealed.load() >= o.end_after && o.end_after >= 0) {
      // `end_capture`: the last block is sealed and queued, and the session dropped.
      capture.end();
      for (;;) ::pause();
    }
    fast.sleep_for(std::chrono::seconds(1));

    // The member at work: switching windows now and then, typing and moving the pointer in
    // most seconds.
    if (rng() % 15 == 0) {
      const bool go_long = o.names && rng() % 3 == 0;
      const auto& pick =
          go_long ? long_ones[rng() % long_ones.size()] : plain[rng() % plain.size()];
      window.set(pick);
      if (go_long) {
        const std::string& key =
            pick.app_name.find_first_not_of(' ') != std::string::npos ? pick.app_name : pick.title;
        say("WINDOW " + std::to_string(key.size()));
      }
    }
    if (rng() % 10 < 6) capture.on_input(true);
    if (rng() % 10 < 7) capture.on_input(false);

    // Screenshots, as the screenshot step hands them to the block.
    const bool small_shot = !shots.small.empty() && rng() % 15 == 0;
    big_now = big_shots_now(big_now);
    const bool big_shots = big_now && o.big_shots && !shots.big.empty() && shots_in_block == 0;
    if (small_shot || big_shots) {
      auto locked = capture::EngineProbe(capture).capture();
      auto& c = *locked;
      // Taken on the session's timeline, as the screenshot step takes them.
      const int64_t now = c.timeline_ns(fast);
      if (small_shot)
        c.pending_shots.push_back(
            {shots.small[rng() % shots.small.size()], now, static_cast<uint32_t>(rng() % 2)});
      // Both monitors of a large desktop.
      for (uint32_t m = 0; big_shots && m < 2; ++m) c.pending_shots.push_back({shots.big, now, m});
      shots_in_block = c.pending_shots.size();
    }

    const long sealed_before = sink.sealed.load();
    capture.tick();

    {
      auto locked = capture::EngineProbe(capture).capture();
      const auto& c = *locked;
      if (c.block_start_ns != block_start) {
        block_start = c.block_start_ns;
        shots_in_block = c.pending_shots.size();
      }
    }
    const auto jumped = fast.jumps_passed();
    for (; jumps_told < jumped.size(); ++jumps_told)
      say("JUMP " + std::to_string(jumped[jumps_told].by_ns / 1000000000));
    if (sink.sealed.load() != sealed_before || ticks % 64 == 0) say(mem_line());
  }
}
