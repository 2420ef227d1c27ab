// Sync engine figures: the cost of sealing a block (the record alone, and the whole seal with
// its queue files and a failed post, and with the post, screenshot and usage sent to the
// reference service), and draining a queue of blocks with one 200 KB screenshot each against
// the reference service on loopback: blocks per second, client CPU per block beside the CPU of
// the bare requests, and memory while draining; and the exit time of the core while it flushes
// a long queue to a slow service (exit_bench.cpp).
//
// Usage: kelv_sync_bench seal [BLOCKS] | drain [BLOCKS] | exit [QUEUE_LENGTH...]
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <random>
#include <thread>

#include "app/core/core.h"
#include "capture/jiggler.h"
#include "capture/seal.h"
#include "exit_bench.h"
#include "platform/linux/curl_http.h"
#include "platform/linux/proc_process_list.h"
#include "support/capture_probe.h"
#include "support/dev_service.h"
#include "support/queued_blocks.h"
#include "support/sync_app.h"
#include "support/test_parts.h"
#include "sync/queue_files.h"
#include "sync/upload.h"

namespace {

using namespace kelv;
using test::json;

double cpu_s() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}
double wall_s() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}
long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string k;
  long v = 0;
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  return v;
}

// Samples the resident set while it runs; gives the peak.
class RssSampler {
 public:
  RssSampler()
      : thread_([this] {
          while (!stop_) {
            peak_ = std::max(peak_.load(), status_kb("VmRSS:"));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  long finish() {
    stop_ = true;
    thread_.join();
    return peak_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> peak_{0};
  std::thread thread_;
};

std::string random_bytes(size_t n, std::mt19937_64& rng) {
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Both engines on a simulated clock, the real /proc and the real HTTP client.
struct Setup {
  test::DevService svc;
  std::shared_ptr<test::SyncTestApp> app = std::make_shared<test::SyncTestApp>();
  test::TestParts parts;
  std::unique_ptr<app::Core> core;
  test::DevService::User user;
  std::string session = "bench-session";
  Setup() {
    app::Parts p = parts.parts();
    p.processes = [] { return platform::linux_impl::make_proc_process_list(); };
    core = std::make_unique<app::Core>(app, p);
    svc.route_dev_origin();
    user = svc.create_user("bench@example.test");
    svc.start_session(user, session, "2025-01-01T00:00:00.000Z");
    (void)core->sync().set_sync_auth({.backend = test::dev_origin(), .token = user.token});
  }
};

void fill_block(capture::Engine& engine, std::mt19937_64& rng, size_t shot_bytes) {
  auto locked = capture::EngineProbe(engine).capture();
  auto& c = *locked;
  const int64_t s = c.block_start_ns / 1000000000;
  for (int64_t t = 0; t < 600; t += 2) c.keyboard_secs.insert(s + t);
  for (int64_t t = 0; t < 600; t += 3) c.mouse_secs.insert(s + t);
  for (int64_t t = 0; t < 600; t += 7) c.probe_active_secs.insert(s + t);
  c.pending_shots.push_back({random_bytes(shot_bytes, rng), c.block_start_ns + 10000000000LL, 0});
  c.app_usage["editor"] = 400;
  c.app_usage["browser"] = 200;
}

void bench_seal(int blocks) {
  std::mt19937_64 rng(1);
  // The record alone: 600-second block with input in every other second.
  {
    std::set<int64_t> kb, ms, probe, none;
    const int64_t s = test::kChainStart;
    for (int64_t t = 0; t < 600; t += 2) kb.insert(s + t);
    for (int64_t t = 0; t < 600; t += 3) ms.insert(s + t);
    for (int64_t t = 0; t < 600; t += 7) probe.insert(s + t);
    capture::SealInput in;
    in.session_id = "s";
    in.prev_hash = "GENESIS";
    in.block_start_ns = s * 1000000000;
    in.end_ns = (s + 600) * 1000000000;
    in.start_clock = {1000000000000ULL, 1000000000000ULL, s * 1000};
    in.end_clock = {1600000000000ULL, 1600000000000ULL, (s + 600) * 1000};
    in.keyboard_secs = &kb;
    in.mouse_secs = &ms;
    in.probe_active_secs = &probe;
    in.synthetic_secs = &none;
    const int n = 20000;
    const double w0 = wall_s(), c0 = cpu_s();
    std::string sink;
    for (int i = 0; i < n; ++i) sink = capture::seal_block(in).hash;
    const double w = wall_s() - w0, c = cpu_s() - c0;
    std::printf(
        "seal record (600 s block, 600 input samples): %.1f us wall, %.1f us CPU per block\n",
        w / n * 1e6, c / n * 1e6);
  }

  Setup env;
  {
    const int n = 200;
    const double w0 = wall_s(), c0 = cpu_s();
    auto sys = platform::linux_impl::make_proc_process_list();
    for (int i = 0; i < n; ++i) {
      sys->refresh();
      (void)capture::find_jiggler(sys->names());
    }
    const double w = wall_s() - w0, c = cpu_s() - c0;
    size_t procs = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc"))
      procs += std::isdigit(static_cast<unsigned char>(e.path().filename().string()[0])) ? 1 : 0;
    std::printf("jiggler scan of /proc (%zu processes): %.2f ms wall, %.2f ms CPU per scan\n",
                procs, w / n * 1e3, c / n * 1e3);
  }
  test::FakeClock& clock = env.parts.clock;
  auto& engine = env.core->capture();
  capture::BeginArgs a{{.backend = test::dev_origin(), .token = env.user.token},
                       env.session,
                       1,
                       false,
                       5,
                       std::nullopt};
  for (const bool online : {false, true}) {
    if (!online)
      test::route_dev_origin_to(test::closed_port());
    else
      env.svc.route_dev_origin();
    if (!env.core->begin_capture(a)) std::abort();
    double wall = 0, cpu = 0;
    for (int i = 0; i < blocks; ++i) {
      fill_block(engine, rng, 200 * 1024);
      clock.advance_secs(600);
      const double w0 = wall_s(), c0 = cpu_s();
      engine.finalize_block(false);
      wall += wall_s() - w0;
      cpu += cpu_s() - c0;
    }
    env.core->end_capture();
    std::printf(
        "finalize_block %s (jiggler scan of /proc, 200 KB screenshot, fsync'd queue files%s): "
        "%.2f ms wall, %.2f ms CPU per block over %d blocks\n",
        online ? "online" : "offline",
        online ? ", then post, presign, PUT, confirm and usage on loopback" : ", failed post",
        wall / blocks * 1e3, cpu / blocks * 1e3, blocks);
    // The offline run leaves its blocks queued; clear them for the online run.
    const auto dir = *env.core->sync().queue_dir();
    std::filesystem::remove_all(dir);
  }
}

// Answers every request at once in memory, as the service would when all goes well: what a
// flush costs on the client without any network.
class InstantHttp final : public platform::HttpFactory {
 protected:
  std::expected<std::unique_ptr<platform::HttpClient>, std::string> open_client(
      std::chrono::seconds, const platform::StopSignal*) override {
    return std::make_unique<Client>();
  }

 private:
  class Client final : public platform::HttpClient {
   public:
    std::expected<platform::HttpResponse, std::string> send(
        const platform::HttpRequest& r) override {
      if (r.url.ends_with("/screenshots/presign"))
        return platform::HttpResponse{
            200, R"({"uploadUrl":"https://upload.example/u/1","r2Key":"screenshots/k.webp"})"};
      return platform::HttpResponse{200, "{}"};
    }
  };
};

std::vector<test::QueuedBlock> fill_queue(const std::filesystem::path& dir,
                                          const std::string& session, int blocks,
                                          std::mt19937_64& rng) {
  std::filesystem::create_directories(dir);
  std::string prev = "GENESIS";
  std::vector<test::QueuedBlock> queued;
  for (int i = 0; i < blocks; ++i) {
    auto q = test::queue_block_file(dir, session, static_cast<uint32_t>(i), 1,
                                    {{"editor", 400}, {"browser", 200}}, prev);
    (void)util::write_file_atomic(dir / q.shot_files[0], random_bytes(200 * 1024, rng));
    prev = q.block.hash;
    queued.push_back(std::move(q));
  }
  return queued;
}

void bench_drain(int blocks) {
  std::mt19937_64 rng(2);
  Setup env;
  auto& sync = env.core->sync();
  const auto dir = *sync.queue_dir();

  // The flush's own work: the same queue answered in memory.
  {
    fill_queue(dir, env.session, blocks, rng);
    InstantHttp instant;
    env.parts.http.use(&instant);
    const double w0 = wall_s(), c0 = cpu_s();
    (void)sync.flush_dir(dir, {.backend = test::dev_origin(), .token = env.user.token},
                         std::chrono::seconds(60), false);
    const double w = wall_s() - w0, c = cpu_s() - c0;
    env.parts.http.use(nullptr);
    std::printf(
        "flush of %d blocks answered in memory (file reads, JSON, request bodies, "
        "deletes; no network): %.3f ms wall, %.3f ms CPU per block\n",
        blocks, w / blocks * 1e3, c / blocks * 1e3);
  }

  const auto queued = fill_queue(dir, env.session, blocks, rng);
  const long rss_before = status_kb("VmRSS:");
  RssSampler sampler;
  const double w0 = wall_s(), c0 = cpu_s();
  const auto r = sync.flush_dir(dir, {.backend = test::dev_origin(), .token = env.user.token},
                                std::chrono::seconds(60), false);
  const double w = wall_s() - w0, c = cpu_s() - c0;
  const long rss_peak = sampler.finish();
  if (!r) std::printf("drain failed: %s\n", kelv::sync::error_text(r.error()).c_str());
  std::printf(
      "drain %d blocks with one 200 KB screenshot each: %.2f s, %.0f blocks/s, "
      "%.2f ms client CPU per block; resident memory %ld KB before, %ld KB peak while "
      "draining; %u left\n",
      blocks, w, blocks / w, c / blocks * 1e3, rss_before, rss_peak, kelv::sync::count_blocks(dir));

  // The same requests with the same bodies, sent bare through one client per block: the cost of
  // the upload itself, against which the flush's own work is measured.
  const std::string shot = random_bytes(200 * 1024, rng);
  const double b0 = wall_s(), bc0 = cpu_s();
  for (int i = 0; i < blocks; ++i) {
    auto client = env.parts.http.make_client(std::chrono::seconds(60));
    auto& cl = **client;
    const auto& q = queued[static_cast<size_t>(i)];
    (void)kelv::sync::post_block(cl, {.backend = test::dev_origin(), .token = env.user.token},
                                 env.session, record::to_json(q.block));
    (void)kelv::sync::upload_shot(env.parts.http,
                                  {.backend = test::dev_origin(), .token = env.user.token},
                                  env.session, q.seq, 0, q.block.block_start, shot, false);
    (void)kelv::sync::sync_app_usage(
        env.parts.http, {.backend = test::dev_origin(), .token = env.user.token}, env.session,
        q.block.block_start, {{"editor", 400}, {"browser", 200}});
  }
  const double bw = wall_s() - b0, bc = cpu_s() - bc0;
  std::printf(
      "the same requests sent bare: %.2f s, %.2f ms client CPU per block; the flush's own "
      "work (file reads, JSON, deletes): %.3f ms CPU per block\n",
      bw, bc / blocks * 1e3, (c - bc) / blocks * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  const int n = argc > 2 ? std::atoi(argv[2]) : 0;
  if (what == "seal") {
    bench_seal(n > 0 ? n : 100);
  } else if (what == "drain") {
    bench_drain(n > 0 ? n : 1000);
  } else if (what == "exit") {
    std::vector<int> lengths;
    for (int i = 2; i < argc; ++i) lengths.push_back(std::atoi(argv[i]));
    if (lengths.empty()) lengths = {4, 20, 100};
    return kelv::bench::bench_exit(lengths);
  } else {
    std::fprintf(stderr, "usage: %s seal [BLOCKS] | drain [BLOCKS] | exit [QUEUE_LENGTH...]\n",
                 argv[0]);
    return 2;
  }
  return 0;
}
