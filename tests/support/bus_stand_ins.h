// Small stand-ins for desktop services on a session bus, registered with GIO's D-Bus API on a
// thread of their own, so the real `gdbus` tool is what the code under test talks to.
#pragma once
#include <gio/gio.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kelv::test {

struct StandIn {
  std::string bus_name;     // e.g. "org.gnome.Mutter.IdleMonitor"
  std::string object_path;  // e.g. "/org/gnome/Mutter/IdleMonitor/Core"
  std::string introspection_xml;
  // Answers a call: the reply (floating GVariant tuple) or null with `error` set to a D-Bus error
  // name.
  std::function<GVariant*(const std::string& method, GVariant* params, std::string& error)> answer;
  // Runs on the service's thread after a call was answered, with the caller's unique name: a
  // service that reports its result later (the desktop portal) sends its signal from here.
  std::function<void(GDBusConnection* conn, const std::string& sender, GVariant* params)> after =
      nullptr;
  // In place of `answer` when set: the same with the caller's unique name first.
  std::function<GVariant*(const std::string& sender, GVariant* params, std::string& error)>
      answer_caller = nullptr;
};

class BusStandIns {
 public:
  BusStandIns(const std::string& address, std::vector<StandIn> services)
      : services_(std::move(services)) {
    thread_ = std::thread([this, address] { serve(address); });
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::seconds(20), [this] { return ready_ || failed_; }) ||
        failed_) {
      lock.unlock();
      stop();
      throw std::runtime_error("stand-in services did not start");
    }
  }
  ~BusStandIns() { stop(); }

  // The unique bus names of the callers, one per call answered, in order.
  std::vector<std::string> callers() const {
    std::lock_guard lock(mu_);
    return callers_;
  }

 private:
  struct Served {
    BusStandIns* self;
    StandIn* service;
  };

  static void on_call(GDBusConnection* conn, const gchar* sender, const gchar*, const gchar*,
                      const gchar* method, GVariant* params, GDBusMethodInvocation* inv,
                      gpointer data) {
    auto* served = static_cast<Served*>(data);
    auto* s = served->service;
    {
      std::lock_guard lock(served->self->mu_);
      served->self->callers_.emplace_back(sender ? sender : "");
    }
    std::string error;
    // The invocation owns the parameters and goes with its answer; `after` still reads them.
    g_variant_ref(params);
    GVariant* reply = s->answer_caller ? s->answer_caller(sender ? sender : "", params, error)
                                       : s->answer(method, params, error);
    if (reply)
      g_dbus_method_invocation_return_value(inv, reply);
    else
      g_dbus_method_invocation_return_dbus_error(inv, error.c_str(), "refused by the stand-in");
    if (s->after) s->after(conn, sender ? sender : "", params);
    g_variant_unref(params);
  }

  void serve(const std::string& address) {
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    GError* err = nullptr;
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    bool ok = conn != nullptr;
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    std::vector<GDBusNodeInfo*> nodes;
    std::vector<Served> served;
    served.reserve(services_.size());
    for (auto& s : services_) {
      served.push_back(Served{this, &s});
      if (!ok) break;
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(s.introspection_xml.c_str(), nullptr);
      nodes.push_back(node);
      ok = node &&
           g_dbus_connection_register_object(conn, s.object_path.c_str(), node->interfaces[0],
                                             &vtable, &served.back(), nullptr, nullptr) > 0;
      if (!ok) break;
      GVariant* r = g_dbus_connection_call_sync(
          conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", s.bus_name.c_str(), 4u), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      ok = r != nullptr;
      if (r) g_variant_unref(r);
    }
    {
      std::lock_guard lock(mu_);
      ctx_ = ctx;
      loop_ = g_main_loop_new(ctx, FALSE);
      ready_ = ok;
      failed_ = !ok;
    }
    cv_.notify_all();
    if (ok) g_main_loop_run(loop_);
    if (conn) {
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    }
    if (err) g_error_free(err);
    for (auto* n : nodes)
      if (n) g_dbus_node_info_unref(n);
    std::lock_guard lock(mu_);
    g_main_loop_unref(loop_);
    loop_ = nullptr;
    ctx_ = nullptr;
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  void stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mu_);
      // Queued on the service thread's context, so it quits the loop even if the loop has not
      // started running yet.
      if (ctx_ && loop_)
        g_main_context_invoke(
            ctx_,
            [](gpointer l) -> gboolean {
              g_main_loop_quit(static_cast<GMainLoop*>(l));
              return G_SOURCE_REMOVE;
            },
            loop_);
    }
    thread_.join();
  }

  std::vector<StandIn> services_;
  std::thread thread_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> callers_;  // guarded by mu_
  GMainContext* ctx_ = nullptr;       // guarded by mu_
  GMainLoop* loop_ = nullptr;         // guarded by mu_
  bool ready_ = false, failed_ = false;
};

}  // namespace kelv::test
