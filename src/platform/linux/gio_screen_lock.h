// The screen lock as the desktop announces it on the session bus: the freedesktop screensaver
// service (KDE, Xfce and others) and GNOME's own. Each answers whether it is active (GetActive)
// and announces every change (ActiveChanged); the screen counts as locked while either says so.
// A service that leaves the bus takes its "active" with it, so a screensaver that crashed does not
// keep the page from being drawn for the rest of the day. Only the service that owns the name is
// listened to: another program on the bus cannot lock the screen for this one.
// Main thread only: the thread whose main loop runs when `watch` is called, and which destroys it.
#pragma once
#include <array>

#include "platform/screen_lock.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GCancellable GCancellable;

namespace kelv::platform::linux_impl {

class GioScreenLock final : public ScreenLock {
 public:
  GioScreenLock();
  ~GioScreenLock() override;
  GioScreenLock(const GioScreenLock&) = delete;
  GioScreenLock& operator=(const GioScreenLock&) = delete;

  void watch(Changed changed) override;

  // One screensaver service on the bus and what it last said.
  struct Service {
    const char* name;
    const char* path;
    GioScreenLock* owner = nullptr;
    unsigned watch_id = 0;
    unsigned subscription = 0;
    bool active = false;
  };

 private:
  friend struct ServiceEvents;
  void set_active(Service& service, bool active);

  GDBusConnection* conn_ = nullptr;
  // Cancels the state questions still on their way when this goes.
  GCancellable* cancel_ = nullptr;
  Changed changed_;
  std::array<Service, 2> services_;
  bool locked_ = false;
};

}  // namespace kelv::platform::linux_impl
