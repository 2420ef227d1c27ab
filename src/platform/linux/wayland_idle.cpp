#include "platform/linux/wayland_idle.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ext-idle-notify-v1-client-protocol.h"

namespace kelv::platform::linux_impl {

struct WaylandIdle::Objects {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  ext_idle_notifier_v1* notifier = nullptr;
  ext_idle_notification_v1* notification = nullptr;

  ~Objects() {
    if (notification) ext_idle_notification_v1_destroy(notification);
    if (notifier) ext_idle_notifier_v1_destroy(notifier);
    if (seat) wl_seat_destroy(seat);
    if (registry) wl_registry_destroy(registry);
    if (display) wl_display_disconnect(display);
  }
};

namespace {

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface,
               uint32_t /*version*/) {
  auto* o = static_cast<WaylandIdle::Objects*>(data);
  // The first seat is the member's: a desktop session has one.
  if (!o->seat && std::strcmp(interface, wl_seat_interface.name) == 0)
    o->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  else if (!o->notifier && std::strcmp(interface, ext_idle_notifier_v1_interface.name) == 0)
    o->notifier = static_cast<ext_idle_notifier_v1*>(
        wl_registry_bind(registry, name, &ext_idle_notifier_v1_interface, 1));
}

void on_global_remove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener = {on_global, on_global_remove};

}  // namespace

WaylandIdle::WaylandIdle(Clock& clock, std::function<wl_display*()> connect)
    : clock_(clock), connect_(std::move(connect)) {
  // Outside a Wayland session there is no compositor to ask (the library would otherwise try a
  // default socket name that may belong to someone else's session).
  if (!connect_)
    connect_ = []() -> wl_display* {
      return std::getenv("WAYLAND_DISPLAY") ? wl_display_connect(nullptr) : nullptr;
    };
}

WaylandIdle::~WaylandIdle() {
  util::MutexLock lock(start_mu_);
  if (listener_.joinable()) {
    const uint64_t one = 1;
    if (write(stop_fd_, &one, sizeof one) < 0) {
      // An eventfd write fails only on overflow; the listener is woken all the same.
    }
    listener_.join();
  }
  if (stop_fd_ >= 0) close(stop_fd_);
  delete objects_;
}

bool WaylandIdle::open() {
  auto o = std::make_unique<Objects>();
  o->display = connect_();
  if (!o->display) return false;
  o->registry = wl_display_get_registry(o->display);
  if (!o->registry || wl_registry_add_listener(o->registry, &kRegistryListener, o.get()) != 0)
    return false;
  if (wl_display_roundtrip(o->display) < 0 || !o->seat || !o->notifier) return false;
  static const ext_idle_notification_v1_listener kListener = {on_idled, on_resumed};
  o->notification = ext_idle_notifier_v1_get_idle_notification(
      o->notifier, static_cast<uint32_t>(kTimeoutMs), o->seat);
  if (!o->notification ||
      ext_idle_notification_v1_add_listener(o->notification, &kListener, this) != 0 ||
      wl_display_flush(o->display) < 0)
    return false;
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  if (stop_fd_ < 0) return false;
  {
    util::MutexLock lock(mu_);
    live_ = true;
    since_ns_ = clock_.monotonic_nanos();
  }
  objects_ = o.release();
  listener_ = std::thread([this, objects = objects_, stop = stop_fd_] { listen(objects, stop); });
  return true;
}

void WaylandIdle::listen(Objects* o, int stop_fd) {
  wl_display* d = o->display;
  pollfd fds[2] = {{wl_display_get_fd(d), POLLIN, 0}, {stop_fd, POLLIN, 0}};
  for (;;) {
    while (wl_display_prepare_read(d) != 0) {
      if (wl_display_dispatch_pending(d) < 0) return lost();
    }
    wl_display_flush(d);
    if (poll(fds, 2, -1) < 0) {
      wl_display_cancel_read(d);
      if (errno == EINTR) continue;
      return lost();
    }
    if (fds[1].revents) {
      wl_display_cancel_read(d);
      return;
    }
    if (fds[0].revents & POLLIN) {
      if (wl_display_read_events(d) < 0) return lost();
    } else {
      wl_display_cancel_read(d);
      if (fds[0].revents & (POLLERR | POLLHUP)) return lost();
    }
    if (wl_display_dispatch_pending(d) < 0) return lost();
  }
}

void WaylandIdle::on_idled(void* self, ext_idle_notification_v1*) {
  static_cast<WaylandIdle*>(self)->noticed(true);
}

void WaylandIdle::on_resumed(void* self, ext_idle_notification_v1*) {
  static_cast<WaylandIdle*>(self)->noticed(false);
}

void WaylandIdle::noticed(bool idle) {
  util::MutexLock lock(mu_);
  idle_ = idle;
  changed_ = true;
  since_ns_ = clock_.monotonic_nanos();
}

void WaylandIdle::lost() {
  util::MutexLock lock(mu_);
  live_ = false;
}

std::optional<int64_t> WaylandIdle::idle_millis() {
  {
    util::MutexLock lock(start_mu_);
    if (!tried_) {
      tried_ = true;
      if (!open()) {
        // Nothing half-made is kept: a compositor without the notifier is not asked again.
        if (stop_fd_ >= 0) close(stop_fd_);
        stop_fd_ = -1;
        return std::nullopt;
      }
    }
  }
  util::MutexLock lock(mu_);
  if (!live_) return std::nullopt;
  const uint64_t now = clock_.monotonic_nanos();
  const int64_t since_ms = now > since_ns_ ? static_cast<int64_t>((now - since_ns_) / 1000000) : 0;
  // Idle: the seat saw no input for the timeout before the notice, and none since.
  if (idle_) return kTimeoutMs + since_ms;
  // Input came back at the notice; with no notice since, the seat has not rested for a whole
  // timeout, so the member is still at it.
  if (changed_) return since_ms < kTimeoutMs ? since_ms : 0;
  // No notice yet: after a whole timeout without one the seat has seen input; before it,
  // nothing can be said.
  if (since_ms < kTimeoutMs) return std::nullopt;
  return 0;
}

}  // namespace kelv::platform::linux_impl
