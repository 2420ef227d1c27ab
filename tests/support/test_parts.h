// The platform parts the engines run on in tests: a simulated clock, the capture fakes, a
// process list the test fills in, a random source and an HTTP factory the test can swap for
// one that observes or fails. Thread-safe.
#pragma once
#include <atomic>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/core.h"
#include "platform/desktop_kind.h"
#include "platform/http.h"
#include "platform/linux/screenshot_routes.h"
#include "platform/process_list.h"
#include "platform/random.h"
#include "support/capture_fakes.h"
#include "support/dev_http.h"
#include "support/fake_clock.h"

namespace kelv::test {

// Process names the fake process list reports; set by a test.
class FakeProcesses {
 public:
  void set(std::vector<std::string> names) {
    std::lock_guard lock(mu_);
    names_ = std::move(names);
  }
  std::vector<std::string> names() const {
    std::lock_guard lock(mu_);
    return names_;
  }
  // Set by a test: reading the list throws, as a part that breaks does.
  std::atomic<bool> broken{false};

 private:
  mutable std::mutex mu_;
  std::vector<std::string> names_;
};

class FakeProcessList final : public platform::ProcessList {
 public:
  explicit FakeProcessList(const FakeProcesses& source) : source_(source) {}
  void refresh() override {
    if (source_.broken.load()) throw std::runtime_error("process list unreadable");
    names_ = source_.names();
  }
  const std::vector<std::string>& names() const override { return names_; }

 private:
  const FakeProcesses& source_;
  std::vector<std::string> names_;
};

// A random source that answers what the test set, or the default source when told to.
class SteeredRandom final : public platform::Random {
 public:
  double unit() override { return steered.load() ? value.load() : real_.unit(); }
  std::atomic<double> value{0.5};
  std::atomic<bool> steered{true};

 private:
  platform::DefaultRandom real_;
};

// The real libcurl client, or another factory the test puts in its place.
class SwappableHttp final : public platform::HttpFactory {
 public:
  // `f` (not owned) from now on; the real client again when null.
  void use(platform::HttpFactory* f) { target_.store(f); }

 protected:
  std::expected<std::unique_ptr<platform::HttpClient>, std::string> open_client(
      std::chrono::seconds timeout, const platform::StopSignal* cancel) override {
    platform::HttpFactory* f = target_.load();
    return (f ? *f : dev_http()).make_client(timeout, cancel);
  }

 private:
  std::atomic<platform::HttpFactory*> target_{nullptr};
};

struct TestParts {
  FakeClock clock;
  FakeCommandRunner runner;
  platform::CommandRunner* commands = &runner;  // the desktop's `gdbus` tool
  FakeActiveWindow window;
  FakeScreenCapture screens;
  FakeInputHook hook;
  // What the engines are built on: the fakes above unless a test points elsewhere before it
  // builds them.
  platform::InputHook* input_hook = &hook;
  platform::ActiveWindow* active_window = &window;
  platform::ScreenCapture* screen_capture = &screens;
  platform::NoImageDecoder no_images;
  platform::ImageDecoder* images = &no_images;
  FakeProcesses processes;
  SteeredRandom random;
  SwappableHttp http;
  // The desktop's idle time over a kept bus connection, and its screenshot portal: none unless
  // a test points at one (the idle time is then asked through `commands`).
  platform::DesktopBus* desktop_bus = nullptr;
  platform::DesktopScreenshot* portal = nullptr;
  // The kind of desktop the engines are told of, and the `KELV_SCREENSHOT_ROUTE` setting: the
  // screenshot route follows from both as on the real platform (GNOME Shell through `commands`).
  platform::DesktopKind desktop = platform::DesktopKind::X11;
  const char* screenshot_setting = nullptr;
  // The runtime directory GNOME Shell writes its frame in; none: a private one of its own.
  std::optional<std::filesystem::path> runtime_dir;
  // The queue's writer; none: the real disk.
  sync::QueueWriter* queue_writer = nullptr;
  // Where the queue goes when the writer refuses it; none unless a test sets some.
  std::vector<std::filesystem::path> spare_roots;

  app::Parts parts() {
    auto& routes = routes_.emplace_back(platform::screenshot_route(screenshot_setting, desktop),
                                        portal, *commands, runtime_dir);
    return app::Parts{clock,
                      *input_hook,
                      *screen_capture,
                      *active_window,
                      [this] { return std::make_unique<FakeProcessList>(processes); },
                      *commands,
                      *images,
                      http,
                      random,
                      desktop_bus,
                      routes.chosen(),
                      queue_writer,
                      spare_roots,
                      nullptr,
                      desktop};
  }

 private:
  // The routes made for every set of parts handed out; kept, as an engine built earlier may
  // still use its own.
  std::list<platform::linux_impl::ScreenshotRoutes> routes_;
};

}  // namespace kelv::test
