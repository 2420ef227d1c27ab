// The child process of the "nothing lost" reliability test. It runs the real sealing, queueing
// and flushing code of the application — a capture session resumed from its chain head, blocks
// sealed one after another on a fast clock, the sync loop on its own thread — against the
// reference service, until the test kills it. After each block it reports
// "SEALED <session> <seq> <hash>" on standard output.
//
// When the disk stops taking its blocks it reports "DISK BAD" (the sync state names the disk),
// and "DISK OK" once everything kept in memory meanwhile is saved or sent.
//
// With --end-after=N it ends the session after N blocks, as the member pressing stop would,
// reports "FINAL <session> <seq> <prev_hash>" for the final block and waits to be killed. With
// --drain it only runs the sync loop until the queue holds no block file, then exits.
//
// Usage: kelv-nothing-lost-child DATA_DIR PORT TOKEN SESSION_ID WALL_START_MS SEED
//        [--drain | --end-after=N]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>

#include "app/core/core.h"
#include "kelv/config.h"
#include "platform/active_window.h"
#include "platform/command_runner.h"
#include "platform/image_decoder.h"
#include "platform/input_hook.h"
#include "platform/linux/curl_http.h"
#include "platform/linux/proc_process_list.h"
#include "platform/random.h"
#include "platform/screen_capture.h"
#include "support/fast_clock.h"
#include "sync/queue_files.h"

namespace {

using namespace kelv;

void say(const std::string& line) {
  const std::string l = line + "\n";
  // One write per line: a line is either in the pipe whole or not at all.
  [[maybe_unused]] auto n = ::write(STDOUT_FILENO, l.data(), l.size());
}

class ChildApp final : public platform::AppHandle {
 public:
  explicit ChildApp(std::filesystem::path root) : root_(std::move(root)) {}
  void emit(std::string_view name, const nlohmann::json& payload) override {
    if (name != "kelv:sync-state") return;
    const auto& error = payload["lastError"];
    const bool disk = error.is_string() && error.get<std::string>().starts_with("disk: ");
    std::lock_guard lock(mu_);
    if (disk != disk_bad_) say(disk ? "DISK BAD" : "DISK OK");
    disk_bad_ = disk;
  }
  std::expected<std::filesystem::path, std::string> data_dir() const override { return root_; }

 private:
  std::filesystem::path root_;
  std::mutex mu_;
  bool disk_bad_ = false;  // guarded by mu_
};

// Screenshot bytes whose integrity can be checked: "KSHOT", the length of the payload as 8
// decimal digits, the payload, "END!".
std::string shot_bytes(std::mt19937_64& rng) {
  const size_t n = 1000 + rng() % 20000;
  std::string payload(n, '\0');
  for (auto& c : payload) c = static_cast<char>('a' + rng() % 26);
  char len[16];
  std::snprintf(len, sizeof len, "%08zu", n);
  return "KSHOT" + std::string(len) + payload + "END!";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr, "usage: %s DATA_DIR PORT TOKEN SESSION WALL_START_MS SEED [--drain]\n",
                 argv[0]);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const std::string port = argv[2];
  const std::string token = argv[3];
  const std::string session = argv[4];
  const int64_t wall_start_ms = std::stoll(argv[5]);
  std::mt19937_64 rng(std::stoull(argv[6]));
  const std::string mode = argc > 7 ? argv[7] : "";
  const bool drain = mode == "--drain";
  const long end_after = mode.rfind("--end-after=", 0) == 0 ? std::stol(mode.substr(12)) : -1;

  // 30-second blocks pass in 5 ms of real time.
  static test::FastClock fast(wall_start_ms * 1000000, 6000);
  platform::set_clock(&fast);  // for the desktop idle probe
  const std::string dev = config::kDevEndpoint;
  platform::linux_impl::set_connect_override_for_tests(dev.substr(dev.find("//") + 2),
                                                       "127.0.0.1:" + port);

  // The real sealing, queueing and sync on a fast clock; no desktop: the platform's empty
  // input hook, screens and window.
  auto app = std::make_shared<ChildApp>(root);
  static platform::NoInputHook no_hook;
  static platform::NoScreenCapture no_screens;
  static platform::NoActiveWindow no_window;
  static platform::NoImageDecoder no_images;
  static platform::DefaultRandom random;
  const app::Parts parts{fast,
                         no_hook,
                         no_screens,
                         no_window,
                         [] { return platform::linux_impl::make_proc_process_list(); },
                         platform::command_runner(),
                         no_images,
                         platform::linux_impl::curl_http(),
                         random};
  // Killed at any moment, never destroyed: the engines' threads run until then.
  auto& core = *new app::Core(app, parts);
  if (!core.sync().set_sync_auth(token, dev)) return 3;

  if (drain) {
    for (int i = 0; i < 2000; ++i) {
      core.sync().wake();
      core.sync().run_sync_loop(1);
      if (sync::count_blocks(*core.sync().queue_dir()) == 0) {
        say("DRAINED");
        return 0;
      }
    }
    say("NOT DRAINED");
    return 1;
  }

  core.sync().start();
  auto& capture = core.capture();
  capture::BeginArgs a{token, dev, session, 2, false, 5, std::nullopt};
  if (auto r = core.begin_capture(a); !r) {
    std::fprintf(stderr, "begin_capture: %s\n", r.error().c_str());
    return 4;
  }
  say("READY");
  for (long sealed = 0;; ++sealed) {
    if (sealed == end_after) {
      std::string line;
      {
        std::lock_guard lock(capture.capture_lock);
        const auto& c = *capture.capture;
        line = "FINAL " + c.session_id + " " + std::to_string(c.seq) + " " + c.prev_hash;
      }
      core.end_capture();
      say(line);
      for (;;) ::pause();
    }
    {
      std::lock_guard lock(capture.capture_lock);
      auto& c = *capture.capture;
      const int64_t s = c.block_start_ns / 1000000000;
      for (int k = 0; k < 5; ++k) c.keyboard_secs.insert(s + static_cast<int64_t>(rng() % 30));
      for (int k = 0; k < 8; ++k) c.mouse_secs.insert(s + static_cast<int64_t>(rng() % 30));
      const int shots = static_cast<int>(rng() % 3);
      for (int k = 0; k < shots; ++k)
        c.pending_shots.push_back(
            {shot_bytes(rng), c.block_start_ns + k * 1000000000LL, static_cast<uint32_t>(k)});
      c.app_usage["editor"] += static_cast<int64_t>(rng() % 30);
    }
    fast.sleep_for(std::chrono::seconds(30));
    capture.finalize_block(false);
    std::string line;
    {
      std::lock_guard lock(capture.capture_lock);
      const auto& c = *capture.capture;
      line = "SEALED " + c.session_id + " " + std::to_string(c.seq - 1) + " " + c.prev_hash;
    }
    say(line);
  }
}
