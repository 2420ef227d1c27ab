// The screen lock as the desktop's screensavers announce it, on a session bus of the test's own:
// the test plays each screensaver service on a connection of its own, as the desktop would.
#include "platform/linux/gio_screen_lock.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"

namespace kelv::test {
namespace {

using platform::linux_impl::GioScreenLock;

constexpr const char* kFreedesktop = "org.freedesktop.ScreenSaver";
constexpr const char* kGnome = "org.gnome.ScreenSaver";

// Runs the main loop, where the watch and the services answer, until `done` or a time limit.
bool pump_until(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    if (!g_main_context_iteration(nullptr, FALSE))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

GDBusConnection* connect(const std::string& address) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

// A round trip through the bus daemon on `conn`: what `conn` sent before has been routed on.
void round_trip(GDBusConnection* conn) {
  GVariant* r = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  if (r) g_variant_unref(r);
}

// One screensaver service: owns its name, answers GetActive and announces each change.
class Saver {
 public:
  Saver(const std::string& address, const std::string& name, bool active)
      : name_(name), path_("/" + name), active_(active) {
    for (char& c : path_)
      if (c == '.') c = '/';
    conn_ = connect(address);
    const std::string xml = "<node><interface name='" + name_ +
                            "'><method name='GetActive'><arg type='b' direction='out'/></method>"
                            "<signal name='ActiveChanged'><arg type='b'/></signal></interface>"
                            "</node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
    static const GDBusInterfaceVTable vtable{
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           GDBusMethodInvocation* inv, gpointer self) {
          g_dbus_method_invocation_return_value(
              inv, g_variant_new("(b)", static_cast<Saver*>(self)->active_));
        },
        nullptr,
        nullptr,
        {}};
    g_dbus_connection_register_object(conn_, path_.c_str(), info->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    g_dbus_node_info_unref(info);
    GVariant* r = g_dbus_connection_call_sync(
        conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name_.c_str(), 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    guint32 code = 0;
    if (r) g_variant_get(r, "(u)", &code), g_variant_unref(r);
    if (code != 1) throw std::runtime_error("cannot own " + name_);
  }
  ~Saver() { leave(); }

  void turn(bool active) {
    active_ = active;
    announce(conn_, active);
  }
  // ActiveChanged as this service sends it, from `from` (another program when not its own).
  void announce(GDBusConnection* from, bool active) const {
    g_dbus_connection_emit_signal(from, nullptr, path_.c_str(), name_.c_str(), "ActiveChanged",
                                  g_variant_new("(b)", active), nullptr);
    round_trip(from);
  }
  // The service leaves the bus, as when the screensaver ends or crashes.
  void leave() {
    if (!conn_) return;
    g_dbus_connection_close_sync(conn_, nullptr, nullptr);
    g_clear_object(&conn_);
  }

 private:
  std::string name_, path_;
  bool active_;
  GDBusConnection* conn_ = nullptr;
};

class ScreenLockOnABus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bus_ = new PrivateBus();
    env_ = new ScopedEnv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str());
  }
  static void TearDownTestSuite() {
    delete env_;
    delete bus_;
  }

  // Starts watching; every change is recorded in `changes`.
  void watch() {
    lock_ = std::make_unique<GioScreenLock>();
    lock_->watch([this](bool locked) { changes.push_back(locked); });
  }
  // Waits until the watch has seen everything sent so far: a call of its own that goes out after
  // those messages came in is answered after them.
  void settle() {
    GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bool answered = false;
    g_dbus_connection_call(
        shared, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
        nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer done) {
          GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          if (r) g_variant_unref(r);
          *static_cast<bool*>(done) = true;
        },
        &answered);
    ASSERT_TRUE(pump_until([&] { return answered; }));
    g_object_unref(shared);
  }
  bool wait_for(const std::vector<bool>& expected) {
    return pump_until([&] { return changes == expected; });
  }

  static const std::string& address() { return bus_->address(); }

  std::vector<bool> changes;
  std::unique_ptr<GioScreenLock> lock_;

 private:
  static inline PrivateBus* bus_ = nullptr;
  static inline ScopedEnv* env_ = nullptr;
};

TEST_F(ScreenLockOnABus, EitherScreensaverLocksTheScreenUntilBothAreOff) {
  Saver freedesktop(address(), kFreedesktop, false);
  Saver gnome(address(), kGnome, false);
  watch();
  settle();
  EXPECT_TRUE(changes.empty()) << "unlocked at the start says nothing";

  freedesktop.turn(true);
  ASSERT_TRUE(wait_for({true}));
  gnome.turn(true);
  freedesktop.turn(false);
  settle();
  EXPECT_EQ(changes, std::vector<bool>{true}) << "still locked while GNOME's says so";
  gnome.turn(false);
  ASSERT_TRUE(wait_for({true, false}));
}

TEST_F(ScreenLockOnABus, AScreenLockedAtTheStartIsToldAtOnce) {
  for (const char* name : {kFreedesktop, kGnome}) {
    SCOPED_TRACE(name);
    changes.clear();
    Saver saver(address(), name, true);
    watch();
    ASSERT_TRUE(wait_for({true}));
    saver.turn(false);
    ASSERT_TRUE(wait_for({true, false}));
    lock_.reset();
  }
}

TEST_F(ScreenLockOnABus, AScreensaverThatLeavesTheBusNoLongerLocks) {
  watch();
  settle();
  // It may come after the watch began.
  Saver saver(address(), kGnome, false);
  settle();
  saver.turn(true);
  ASSERT_TRUE(wait_for({true}));
  saver.leave();
  ASSERT_TRUE(wait_for({true, false}));
}

TEST_F(ScreenLockOnABus, AnotherProgramCannotLockTheScreen) {
  Saver saver(address(), kFreedesktop, false);
  watch();
  settle();
  GDBusConnection* stranger = connect(address());
  saver.announce(stranger, true);
  settle();
  EXPECT_TRUE(changes.empty());
  // The service itself still can.
  saver.turn(true);
  ASSERT_TRUE(wait_for({true}));
  g_dbus_connection_close_sync(stranger, nullptr, nullptr);
  g_object_unref(stranger);
}

}  // namespace
}  // namespace kelv::test
