// The compositor's idle notice over the Wayland idle-notify protocol, against a small compositor
// of the test's own on a socket pair (libwayland's real server side): what it answers before any
// notice, while idle and after input returns, from a compositor that offers no notifier, and once
// the compositor is gone. The notices arrive on the platform part's own thread; time is the
// simulated clock's, so the answers are exact.
#include "platform/linux/wayland_idle.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <wayland-client.h>
#include <wayland-server.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "ext-idle-notify-v1-server-protocol.h"
#include "support/fake_clock.h"

namespace kelv::test {
namespace {

using platform::linux_impl::WaylandIdle;

// A compositor with a seat and, when asked for, the idle notifier. It runs on a thread of its own;
// the test's steps reach it through `on_server`.
class TestCompositor {
 public:
  explicit TestCompositor(bool notifier) : display_(wl_display_create()) {
    wl_global_create(display_, &wl_seat_interface, 1, this, bind_seat);
    if (notifier)
      wl_global_create(display_, &ext_idle_notifier_v1_interface, 1, this, bind_notifier);
    thread_ = std::thread([this] {
      wl_event_loop* loop = wl_display_get_event_loop(display_);
      while (!stop_) {
        wl_event_loop_dispatch(loop, 5);
        std::vector<std::function<void()>> work;
        {
          std::lock_guard lock(mu_);
          work.swap(work_);
        }
        for (auto& w : work) w();
        wl_display_flush_clients(display_);
      }
    });
  }
  ~TestCompositor() {
    stop_ = true;
    thread_.join();
    wl_display_destroy_clients(display_);
    wl_display_destroy(display_);
  }

  // Runs `fn` on the compositor's thread and waits for it.
  template <typename F>
  auto on_server(F fn) {
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto done = task.get_future();
    {
      std::lock_guard lock(mu_);
      work_.emplace_back([&task] { task(); });
    }
    return done.get();
  }

  // A client connection to this compositor, as the platform part's connect function.
  wl_display* connect() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return nullptr;
    on_server([&] { client_ = wl_client_create(display_, fds[0]); });
    return wl_display_connect_to_fd(fds[1]);
  }

  void send(bool idle) {
    on_server([&] {
      for (wl_resource* n : notifications_)
        idle ? ext_idle_notification_v1_send_idled(n) : ext_idle_notification_v1_send_resumed(n);
    });
  }
  // The timeouts the notifications were asked with, and whether each names the seat.
  std::vector<std::pair<uint32_t, bool>> asked() {
    return on_server([&] { return asked_; });
  }
  void drop_client() {
    on_server([&] {
      notifications_.clear();
      wl_client_destroy(client_);
    });
  }

 private:
  static void bind_seat(wl_client* client, void* data, uint32_t version, uint32_t id) {
    auto* self = static_cast<TestCompositor*>(data);
    self->seat_ = wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
  }
  static void bind_notifier(wl_client* client, void* data, uint32_t version, uint32_t id) {
    static const struct ext_idle_notifier_v1_interface impl = {
        [](wl_client*, wl_resource* r) { wl_resource_destroy(r); },
        [](wl_client* c, wl_resource* r, uint32_t nid, uint32_t timeout, wl_resource* seat) {
          auto* self = static_cast<TestCompositor*>(wl_resource_get_user_data(r));
          wl_resource* n = wl_resource_create(c, &ext_idle_notification_v1_interface, 1, nid);
          static const struct ext_idle_notification_v1_interface nimpl = {
              [](wl_client*, wl_resource* res) { wl_resource_destroy(res); }};
          wl_resource_set_implementation(n, &nimpl, self, nullptr);
          self->notifications_.push_back(n);
          self->asked_.emplace_back(timeout, seat == self->seat_);
        }};
    wl_resource* r =
        wl_resource_create(client, &ext_idle_notifier_v1_interface, static_cast<int>(version), id);
    wl_resource_set_implementation(r, &impl, data, nullptr);
  }

  wl_display* display_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::function<void()>> work_;  // guarded by mu_
  // The compositor thread's own.
  wl_client* client_ = nullptr;
  wl_resource* seat_ = nullptr;
  std::vector<wl_resource*> notifications_;
  std::vector<std::pair<uint32_t, bool>> asked_;
};

// Asks until the answer is `want` (a notice travels to the listening thread meanwhile).
std::optional<int64_t> settles(WaylandIdle& idle, std::optional<int64_t> want) {
  std::optional<int64_t> got = idle.idle_millis();
  for (int i = 0; i < 500 && got != want; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    got = idle.idle_millis();
  }
  return got;
}

TEST(WaylandIdle, FollowsTheCompositorsNotices) {
  TestCompositor compositor(true);
  FakeClock clock;
  WaylandIdle idle(clock, [&] { return compositor.connect(); });

  // Nothing can be said before a whole timeout has passed without a notice.
  EXPECT_EQ(idle.idle_millis(), std::nullopt);
  EXPECT_EQ(compositor.asked(), (std::vector<std::pair<uint32_t, bool>>{{1000, true}}));
  clock.advance_ns(999000000);
  EXPECT_EQ(idle.idle_millis(), std::nullopt);
  // A whole timeout without the seat going idle: the member is at it.
  clock.advance_ns(1000000);
  EXPECT_EQ(idle.idle_millis(), 0);

  // Idle: the timeout before the notice, and every moment since.
  compositor.send(true);
  EXPECT_EQ(settles(idle, WaylandIdle::kTimeoutMs), WaylandIdle::kTimeoutMs);
  clock.advance_ns(2500000000);
  EXPECT_EQ(idle.idle_millis(), 3500);

  // Input again: counted from the notice, then busy while no idle notice follows.
  compositor.send(false);
  EXPECT_EQ(settles(idle, 0), 0);
  clock.advance_ns(300000000);
  EXPECT_EQ(idle.idle_millis(), 300);
  clock.advance_secs(5);
  EXPECT_EQ(idle.idle_millis(), 0);

  // A second idle span starts from its own notice, not the first one's.
  compositor.send(true);
  EXPECT_EQ(settles(idle, WaylandIdle::kTimeoutMs), WaylandIdle::kTimeoutMs);

  // The compositor gone: nothing more can be said.
  compositor.drop_client();
  EXPECT_EQ(settles(idle, std::nullopt), std::nullopt);
  clock.advance_secs(5);
  EXPECT_EQ(idle.idle_millis(), std::nullopt);
}

TEST(WaylandIdle, WithoutTheNotifierNothingIsAnswered) {
  struct Case {
    const char* name;
    bool compositor, notifier;
  };
  const Case cases[] = {
      {"a compositor without the idle notifier (GNOME's)", true, false},
      {"no compositor to connect to", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestCompositor compositor(c.notifier);
    FakeClock clock;
    int connects = 0;
    WaylandIdle idle(clock, [&]() -> wl_display* {
      ++connects;
      return c.compositor ? compositor.connect() : nullptr;
    });
    EXPECT_EQ(idle.idle_millis(), std::nullopt);
    clock.advance_secs(5);
    EXPECT_EQ(idle.idle_millis(), std::nullopt);
    // Asked once; a desktop without the notifier is not connected to every second.
    EXPECT_EQ(connects, 1);
  }
}

}  // namespace
}  // namespace kelv::test
