// Capture engine benchmarks. Each mode prints "name: value" lines that scripts/bench.d/capture.sh
// collects into bench-results/capture.txt. The X display is the one in DISPLAY.
//
//   event-cost                      cost of on_input, the hook's per-event callback
//   hook-cpu    <rate> <seconds>    CPU of the RECORD hook thread at <rate> pointer events/s
//   engine-cpu  <rate> <seconds> [untrusted]
//                                   CPU of the whole capture engine (both threads, real parts)
//   shot-step   <runs>              one screenshot step on the display's screen, and the WebP
//                                   method table at quality 72
//   shot-peak                       peak memory of one screenshot step
//   desktop-bus <runs>              one idle-time probe over the kept bus connection and through
//                                   the gdbus tool, and one screenshot through the desktop portal
//                                   (stand-ins on a private bus of its own)
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/core/core.h"
#include "capture/os_idle.h"
#include "capture/shots.h"
#include "desktop_frame.h"
#include "kelv/config.h"
#include "platform/linux/command_runner.h"
#include "platform/linux/gio_desktop_bus.h"
#include "platform/linux/png_decoder.h"
#include "platform/linux/portal_screenshot.h"
#include "platform/linux/x11_input_hook.h"
#include "platform/linux/x11_screen.h"
#include "support/bus_stand_ins.h"
#include "support/capture_probe.h"
#include "support/child_process.h"
#include "support/portal_stand_in.h"

namespace kelv::bench {
namespace {

using Clock = std::chrono::steady_clock;

class BenchApp final : public platform::AppHandle {
 public:
  BenchApp() {
    char tmpl[] = "/tmp/kelv-bench-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void emit(std::string_view name, const nlohmann::json&) override {
    if (name == "kelv:idle") ++idle_events;
  }
  std::expected<std::filesystem::path, std::string> data_dir() const override {
    return dir_ / "com.kelv.tracker";
  }
  std::atomic<int> idle_events{0};

 private:
  std::filesystem::path dir_;
};

double cpu_secs(int who) {
  rusage ru{};
  ::getrusage(who, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double thread_cpu_secs() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void begin_session(app::Core& core, uint32_t shots, int64_t idle_minutes) {
  capture::BeginArgs a;
  a.auth = {.backend = config::kDevEndpoint, .token = "bench-token"};
  a.session_id = "bench-session";
  a.screenshots_per_block = shots;
  a.idle_minutes = idle_minutes;
  auto r = core.begin_capture(a);
  if (!r) {
    std::fprintf(stderr, "begin_capture: %s\n", r.error().c_str());
    std::exit(1);
  }
}

// A child process that moves the pointer `rate` times a second through XTest, like a member
// moving the mouse, until it is killed or its parent dies.
pid_t start_pointer_generator(int rate) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  Display* d = XOpenDisplay(nullptr);
  if (!d) _exit(1);
  const auto step = std::chrono::nanoseconds(1000000000LL / rate);
  auto next = Clock::now();
  for (long i = 0;; ++i) {
    XTestFakeMotionEvent(d, -1, 100 + static_cast<int>(i % 400), 100 + static_cast<int>(i % 300),
                         0);
    XFlush(d);
    next += step;
    std::this_thread::sleep_until(next);
  }
}

void stop_child(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

// Shows a synthetic desktop on the whole screen; the connection stays open (closing it would
// remove the window) for the life of the process.
void show_desktop() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "no X display\n");
    std::exit(1);
  }
  xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const int w = s->width_in_pixels, h = s->height_in_pixels;
  const xcb_window_t win = xcb_generate_id(c);
  const uint32_t values[] = {0, 1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, win, s->root, 0, 0, static_cast<uint16_t>(w),
                    static_cast<uint16_t>(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(c, win);
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, win, 0, nullptr);
  {
    const std::vector<uint32_t> px = desktop_frame(w, h);
    const uint32_t max_bytes = xcb_get_maximum_request_length(c) * 4 - 64;
    const int rows = std::max<int>(1, static_cast<int>(max_bytes / (static_cast<uint32_t>(w) * 4)));
    for (int y = 0; y < h; y += rows) {
      const int n = std::min(rows, h - y);
      xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, win, gc, static_cast<uint16_t>(w),
                    static_cast<uint16_t>(n), 0, static_cast<int16_t>(y), 0, s->root_depth,
                    static_cast<uint32_t>(w) * n * 4,
                    reinterpret_cast<const uint8_t*>(px.data() + static_cast<size_t>(y) * w));
    }
  }
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

struct Stats {
  double median, worst;
};
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.back()};
}
double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

long status_kib(const char* field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

// ---- Modes
// ---------------------------------------------------------------------------------------

int event_cost() {
  auto app = std::make_shared<BenchApp>();
  auto core = app::Core::with_linux_parts(app);
  auto& engine = core->capture();
  begin_session(*core, 0, 5);
  constexpr int kEvents = 20000000;
  for (int i = 0; i < 100000; ++i) engine.on_input(i % 8 == 0);  // warm up
  const double cpu0 = thread_cpu_secs();
  const auto t0 = Clock::now();
  for (int i = 0; i < kEvents; ++i) engine.on_input(i % 8 == 0);
  const double wall_ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
  const double cpu_ns = (thread_cpu_secs() - cpu0) * 1e9;
  std::printf("on_input cost per event: %.1f ns (wall %.1f ns)\n", cpu_ns / kEvents,
              wall_ns / kEvents);
  std::printf("on_input at 1000 events/s: %.4f %% of one core\n",
              cpu_ns / kEvents * 1000 / 1e9 * 100);
  return 0;
}

std::atomic<long> g_hook_events{0};

int hook_cpu(int rate, int seconds) {
  const pid_t gen = start_pointer_generator(rate);
  auto app = std::make_shared<BenchApp>();
  auto core = app::Core::with_linux_parts(app);
  auto& engine = core->capture();
  begin_session(*core, 0, 5);
  platform::linux_impl::X11InputHook hook;
  std::atomic<double> cpu{0};
  std::thread t([&] {
    const double c0 = thread_cpu_secs();
    (void)hook.run([&engine](bool kb) {
      ++g_hook_events;
      engine.on_input(kb);
    });
    cpu = thread_cpu_secs() - c0;
  });
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  hook.stop();
  t.join();
  stop_child(gen);
  const long n = g_hook_events.load();
  std::printf(
      "hook thread at %d pointer events/s over %d s: %.3f %% of one core, %ld events, "
      "%.2f us per event (RECORD parsing included)\n",
      rate, seconds, cpu.load() / seconds * 100, n, n ? cpu.load() / n * 1e6 : 0.0);
  return 0;
}

int engine_cpu(int rate, int seconds, bool untrusted) {
  // The generator is forked before any thread starts.
  const pid_t gen = rate > 0 ? start_pointer_generator(rate) : -1;
  show_desktop();
  auto app = std::make_shared<BenchApp>();
  auto core = app::Core::with_linux_parts(app);
  const double cpu0 = cpu_secs(RUSAGE_SELF);
  const double child0 = cpu_secs(RUSAGE_CHILDREN);
  core->capture().start();
  begin_session(*core, 1, 5);
  if (!untrusted) capture::EngineProbe(core->capture()).hook_seen_input = true;
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double cpu = cpu_secs(RUSAGE_SELF) - cpu0;
  // Tools the engine ran (gdbus) and waited for; the pointer generator is not reaped yet.
  const double tools = cpu_secs(RUSAGE_CHILDREN) - child0;
  stop_child(gen);
  std::printf(
      "capture engine, %s hook, %d pointer events/s, %d s, 1 screenshot per block: "
      "%.3f %% of one core (%.2f s CPU); tools it ran: %.3f %% (%.2f s)\n",
      untrusted ? "untrusted (desktop probe every second)" : "trusted", rate, seconds,
      cpu / seconds * 100, cpu, tools / seconds * 100, tools);
  std::fflush(stdout);
  std::_Exit(0);  // the capture threads run forever
}

int shot_step(int runs) {
  show_desktop();
  auto app = std::make_shared<BenchApp>();
  auto core = app::Core::with_linux_parts(app);
  begin_session(*core, 1, 5);
  platform::linux_impl::X11ScreenCapture screens;
  auto monitors = screens.list_monitors();
  if (!monitors || monitors->empty()) return 1;
  const auto m = monitors->back();  // the whole screen
  std::printf("screen %ux%u\n", m.width, m.height);

  std::vector<double> total, cap, enc;
  size_t bytes = 0;
  for (int i = 0; i < runs; ++i) {
    auto t = Clock::now();
    core->capture().take_screenshots({10});
    total.push_back(ms_since(t));
    t = Clock::now();
    auto img = screens.capture(m);
    cap.push_back(ms_since(t));
    t = Clock::now();
    bytes = capture::encode_webp(img->pixels.get(), img->width, img->height).size();
    enc.push_back(ms_since(t));
  }
  const auto st = stats(total), sc = stats(cap), se = stats(enc);
  std::printf(
      "screenshot step %ux%u (capture + encode + local copy), %d runs: median %.0f ms, "
      "worst %.0f ms\n",
      m.width, m.height, runs, st.median, st.worst);
  std::printf(
      "  capture alone: median %.0f ms, worst %.0f ms; encode alone (method %d): median "
      "%.0f ms, worst %.0f ms; %zu bytes\n",
      sc.median, sc.worst, capture::kWebpMethod, se.median, se.worst, bytes);

  auto img = screens.capture(m);
  std::printf("  WebP q72 method table %ux%u (median of 3 runs):\n", m.width, m.height);
  for (int method = 0; method <= 6; ++method) {
    std::vector<double> times;
    size_t size = 0;
    for (int r = 0; r < 3; ++r) {
      auto t = Clock::now();
      size = capture::encode_webp_with_method(img->pixels.get(), img->width, img->height, method)
                 .size();
      times.push_back(ms_since(t));
    }
    std::printf("    method %d: %6.0f ms  %8zu bytes\n", method, stats(times).median, size);
  }
  return 0;
}

int shot_peak() {
  show_desktop();
  auto app = std::make_shared<BenchApp>();
  auto core = app::Core::with_linux_parts(app);
  begin_session(*core, 1, 5);
  auto monitors = platform::linux_impl::X11ScreenCapture().list_monitors();
  // Reset the peak so only the step counts.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = status_kib("VmRSS:");
  core->capture().take_screenshots({10});
  const long peak = status_kib("VmHWM:");
  std::printf(
      "screenshot step %ux%u peak memory: %.1f MiB above the %.1f MiB before it "
      "(peak resident %.1f MiB)\n",
      monitors->back().width, monitors->back().height, (peak - before) / 1024.0, before / 1024.0,
      peak / 1024.0);
  return 0;
}

// What a Wayland session costs the ticker: the desktop's idle time asked once a second, and a
// screenshot through the portal (its PNG read back, encoded and deleted).
int desktop_bus(int runs) {
  test::PrivateBus bus;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  test::TempDir pictures;
  test::PortalStandIn portal_stand_in(test::PortalStandIn::Mode::AnswersWithPng, pictures.path(),
                                      1920, 1080);
  const char* mutter_xml = R"(<node><interface name="org.gnome.Mutter.IdleMonitor">
    <method name="GetIdletime"><arg type="t" direction="out"/></method></interface></node>)";
  test::BusStandIns services(
      bus.address(),
      {{"org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core", mutter_xml,
        [](const std::string&, GVariant*, std::string&) {
          return g_variant_new("(t)", static_cast<guint64>(1234));
        }},
       portal_stand_in.service()});
  platform::linux_impl::GioDesktopBus kept;
  platform::linux_impl::SpawnCommandRunner tool;
  auto per_probe_us = [&](platform::DesktopBus* over, int n) {
    os_idle::IdleProbe probe(platform::system_clock(), over, tool);
    probe.idle_millis_within(0);  // connects
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) probe.idle_millis_within(0);
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / n;
  };
  std::printf("idle probe over the kept connection: %.0f us\n", per_probe_us(&kept, runs * 10));
  std::printf("idle probe through the gdbus tool: %.0f us\n",
              per_probe_us(nullptr, std::max(runs, 1)));

  platform::linux_impl::PortalScreenshot portal(kept);
  platform::linux_impl::PngDecoder decoder;
  double total_ms = 0;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    auto shot = portal.take();
    if (shot.outcome != platform::DesktopShot::Outcome::Saved) {
      std::fprintf(stderr, "the portal stand-in gave no image: %s\n", shot.detail.c_str());
      return 1;
    }
    auto image = decoder.decode_png(shot.file);
    std::filesystem::remove(shot.file);
    if (!image) return 1;
    const std::string bytes =
        capture::encode_webp(image->pixels.get(), image->width, image->height);
    total_ms += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (bytes.empty()) return 1;
  }
  std::printf("portal screenshot 1920x1080 (request, read, encode, delete): %.1f ms\n",
              total_ms / std::max(runs, 1));
  return 0;
}

}  // namespace
}  // namespace kelv::bench

int main(int argc, char** argv) {
  using namespace kelv::bench;
  const std::string mode = argc > 1 ? argv[1] : "";
  auto arg = [&](int i, int def) { return argc > i ? std::atoi(argv[i]) : def; };
  if (mode == "event-cost") return event_cost();
  if (mode == "hook-cpu") return hook_cpu(arg(2, 1000), arg(3, 10));
  if (mode == "engine-cpu")
    return engine_cpu(arg(2, 0), arg(3, 600), argc > 4 && std::string(argv[4]) == "untrusted");
  if (mode == "shot-step") return shot_step(arg(2, 10));
  if (mode == "shot-peak") return shot_peak();
  if (mode == "desktop-bus") return desktop_bus(arg(2, 20));
  std::fprintf(stderr,
               "usage: %s event-cost|hook-cpu|engine-cpu|shot-step|shot-peak|desktop-bus ...\n",
               argv[0]);
  return 2;
}
