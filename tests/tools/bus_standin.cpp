// Session-bus stand-ins and probes for the tray, notification and Wayland desktop tests.
//
//   kelv-bus-standin watcher
//       owns org.kde.StatusNotifierWatcher; prints "ready", then one JSON line
//       {"registered": {"service", "path"}} per item that registers.
//   kelv-bus-standin notifications [--fail]
//       owns org.freedesktop.Notifications; prints "ready", then one JSON line per Notify call
//       ({"notify": {"appName", "appIcon", "summary", "body", "timeout"}}); with --fail every
//       Notify is answered with an error.
//   kelv-bus-standin idle-monitor
//       owns org.gnome.Mutter.IdleMonitor; GetIdletime always answers 0 (input just now).
//   kelv-bus-standin portal
//       owns org.freedesktop.portal.Desktop; every Screenshot request is answered with its request
//       object and then refused (Response 2, as a refusal in the privacy settings); prints one
//       JSON line {"screenshot": {"options"}} per request.
//   kelv-bus-standin screensaver NAME
//       owns NAME (org.freedesktop.ScreenSaver or org.gnome.ScreenSaver) with its object at the
//       name's path; GetActive answers the current state, inactive at first. SIGUSR1 turns it
//       active and SIGUSR2 inactive, each announced with ActiveChanged and a line "active true" or
//       "active false" once sent.
//   kelv-bus-standin layout DEST MENU_PATH     prints the menu's entries as a JSON array
//   kelv-bus-standin click DEST MENU_PATH ID   sends the dbusmenu "clicked" event for entry ID
//   kelv-bus-standin get DEST PATH INTERFACE PROPERTY   prints the property as JSON
//
// Every mode ends by itself after --timeout seconds (default 120), so a test cannot hang on it.
#include <gio/gio.h>
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

using nlohmann::json;

namespace {

void out(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

json variant_to_json(GVariant* v) {
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    json j = variant_to_json(inner);
    g_variant_unref(inner);
    return j;
  }
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH))
    return g_variant_get_string(v, nullptr);
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) return g_variant_get_boolean(v) != FALSE;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32)) return g_variant_get_int32(v);
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(v);
  gchar* text = g_variant_print(v, TRUE);
  json j = std::string(text);
  g_free(text);
  return j;
}

// ---- org.kde.StatusNotifierWatcher ------------------------------------------------------------

const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

std::vector<std::string> g_items;

void watcher_call(GDBusConnection* conn, const gchar* sender, const gchar*, const gchar*,
                  const gchar* method, GVariant* params, GDBusMethodInvocation* inv, gpointer) {
  if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* arg = nullptr;
    g_variant_get(params, "(&s)", &arg);
    // Items name either their object path (the sender is the service) or a bus name.
    std::string service = sender, path = arg;
    if (arg[0] != '/') service = arg, path = "/StatusNotifierItem";
    g_items.push_back(service + path);
    g_dbus_method_invocation_return_value(inv, nullptr);
    g_dbus_connection_emit_signal(conn, nullptr, "/StatusNotifierWatcher",
                                  "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", (service + path).c_str()), nullptr);
    out(json{{"registered", {{"service", service}, {"path", path}}}}.dump());
    return;
  }
  g_dbus_method_invocation_return_value(inv, nullptr);
}

GVariant* watcher_prop(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* prop, GError**, gpointer) {
  if (std::strcmp(prop, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (std::strcmp(prop, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  for (auto& i : g_items) g_variant_builder_add(&b, "s", i.c_str());
  return g_variant_builder_end(&b);
}

// ---- org.freedesktop.Notifications -----------------------------------------------------------

const char* kNotificationsXml = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

bool g_fail = false;
guint32 g_next_id = 1;

void notifications_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant* params, GDBusMethodInvocation* inv,
                        gpointer) {
  if (std::strcmp(method, "GetCapabilities") == 0) {
    const gchar* caps[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", caps));
  } else if (std::strcmp(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(
        inv, g_variant_new("(ssss)", "kelv-bus-standin", "tests", "1", "1.2"));
  } else if (std::strcmp(method, "Notify") == 0) {
    const gchar *app, *icon, *summary, *body;
    guint32 replaces;
    gint32 timeout;
    GVariant *actions, *hints;
    g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body,
                  &actions, &hints, &timeout);
    out(json{{"notify",
              {{"appName", app},
               {"appIcon", icon},
               {"summary", summary},
               {"body", body},
               {"timeout", timeout}}}}
            .dump());
    g_variant_unref(actions);
    g_variant_unref(hints);
    if (g_fail) {
      g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.Failed",
                                                 "the stand-in refuses notifications");
    } else {
      g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", g_next_id++));
    }
  } else {
    g_dbus_method_invocation_return_value(inv, nullptr);
  }
}

// ---- org.gnome.Mutter.IdleMonitor and org.freedesktop.portal.Screenshot -----------------------

const char* kIdleMonitorXml = R"(<node><interface name="org.gnome.Mutter.IdleMonitor">
  <method name="GetIdletime"><arg type="t" direction="out"/></method></interface></node>)";

void idle_monitor_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant*, GDBusMethodInvocation* inv, gpointer) {
  g_dbus_method_invocation_return_value(inv, g_variant_new("(t)", static_cast<guint64>(0)));
}

const char* kPortalXml = R"(<node><interface name="org.freedesktop.portal.Screenshot">
  <method name="Screenshot">
    <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
    <arg type="o" direction="out"/>
  </method></interface></node>)";

void portal_call(GDBusConnection* conn, const gchar* sender, const gchar*, const gchar*,
                 const gchar*, GVariant* params, GDBusMethodInvocation* inv, gpointer) {
  GVariant* options = g_variant_get_child_value(params, 1);
  const gchar* token = "none";
  g_variant_lookup(options, "handle_token", "&s", &token);
  std::string name = sender + 1;  // without the leading ':'
  for (char& c : name)
    if (c == '.') c = '_';
  const std::string path = "/org/freedesktop/portal/desktop/request/" + name + "/" + token;
  gchar* printed = g_variant_print(options, TRUE);
  out(json{{"screenshot", {{"options", printed}}}}.dump());
  g_free(printed);
  g_variant_unref(options);
  g_dbus_method_invocation_return_value(inv, g_variant_new("(o)", path.c_str()));
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
  g_dbus_connection_emit_signal(conn, sender, path.c_str(), "org.freedesktop.portal.Request",
                                "Response", g_variant_new("(ua{sv})", 2u, &results), nullptr);
}

// ---- org.freedesktop.ScreenSaver and org.gnome.ScreenSaver ------------------------------------

std::string g_saver_name, g_saver_path;
bool g_saver_active = false;

std::string screensaver_xml(const std::string& name) {
  return "<node><interface name=\"" + name +
         "\"><method name=\"GetActive\"><arg type=\"b\" direction=\"out\"/></method>"
         "<signal name=\"ActiveChanged\"><arg type=\"b\"/></signal></interface></node>";
}

void screensaver_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant*, GDBusMethodInvocation* inv, gpointer) {
  if (std::strcmp(method, "GetActive") == 0)
    g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", g_saver_active));
  else
    g_dbus_method_invocation_return_value(inv, nullptr);
}

gboolean screensaver_turn(gpointer active) {
  g_saver_active = active != nullptr;
  GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  g_dbus_connection_emit_signal(conn, nullptr, g_saver_path.c_str(), g_saver_name.c_str(),
                                "ActiveChanged", g_variant_new("(b)", g_saver_active), nullptr);
  g_dbus_connection_flush_sync(conn, nullptr, nullptr);
  g_object_unref(conn);
  out(g_saver_active ? "active true" : "active false");
  return G_SOURCE_CONTINUE;
}

// ---- Serving ----------------------------------------------------------------------------------

int serve(const char* name, const char* path, const char* xml, GDBusInterfaceMethodCallFunc call,
          GDBusInterfaceGetPropertyFunc get_prop) {
  GError* err = nullptr;
  GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!conn) {
    std::fprintf(stderr, "no session bus: %s\n", err->message);
    return 2;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, &err);
  static GDBusInterfaceVTable vtable{};
  vtable.method_call = call;
  vtable.get_property = get_prop;
  if (!g_dbus_connection_register_object(conn, path, info->interfaces[0], &vtable, nullptr, nullptr,
                                         &err)) {
    std::fprintf(stderr, "cannot export %s: %s\n", path, err->message);
    return 2;
  }
  GVariant* r = g_dbus_connection_call_sync(
      conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name, 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &err);
  guint32 code = 0;
  if (r) g_variant_get(r, "(u)", &code), g_variant_unref(r);
  if (code != 1) {
    std::fprintf(stderr, "cannot own %s\n", name);
    return 2;
  }
  out("ready");
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
  return 0;
}

// ---- Probes -----------------------------------------------------------------------------------

GVariant* call(const char* dest, const char* path, const char* iface, const char* method,
               GVariant* args, const char* reply_type) {
  GError* err = nullptr;
  GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!conn) {
    std::fprintf(stderr, "no session bus: %s\n", err->message);
    std::exit(2);
  }
  GVariant* r = g_dbus_connection_call_sync(conn, dest, path, iface, method, args,
                                            reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &err);
  if (!r) {
    std::fprintf(stderr, "%s.%s failed: %s\n", iface, method, err->message);
    std::exit(3);
  }
  return r;
}

int layout(const char* dest, const char* path) {
  const gchar* props[] = {nullptr};
  GVariant* r = call(dest, path, "com.canonical.dbusmenu", "GetLayout",
                     g_variant_new("(ii^as)", 0, 1, props), "(u(ia{sv}av))");
  GVariant* root = g_variant_get_child_value(r, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  json entries = json::array();
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* item_props = nullptr;
    g_variant_get_child(child, 0, "i", &id);
    item_props = g_variant_get_child_value(child, 1);
    json e = {{"id", id}, {"type", "standard"}, {"enabled", true}, {"visible", true}};
    GVariantIter it;
    const gchar* key;
    GVariant* value;
    g_variant_iter_init(&it, item_props);
    while (g_variant_iter_loop(&it, "{&sv}", &key, &value)) e[key] = variant_to_json(value);
    entries.push_back(e);
    g_variant_unref(item_props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  out(entries.dump());
  return 0;
}

int click(const char* dest, const char* path, int id) {
  GVariant* r = call(dest, path, "com.canonical.dbusmenu", "Event",
                     g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
  g_variant_unref(r);
  out("clicked");
  return 0;
}

int get(const char* dest, const char* path, const char* iface, const char* prop) {
  GVariant* r = call(dest, path, "org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", iface, prop), "(v)");
  GVariant* v = g_variant_get_child_value(r, 0);
  out(variant_to_json(v).dump());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  int timeout = 120;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
      timeout = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--fail") == 0) {
      g_fail = true;
    } else {
      args.emplace_back(argv[i]);
    }
  }
  g_timeout_add_seconds(
      static_cast<guint>(timeout), [](gpointer) -> gboolean { std::exit(4); }, nullptr);
  if (args.size() == 1 && args[0] == "watcher")
    return serve("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", kWatcherXml,
                 watcher_call, watcher_prop);
  if (args.size() == 1 && args[0] == "notifications")
    return serve("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                 kNotificationsXml, notifications_call, nullptr);
  if (args.size() == 1 && args[0] == "idle-monitor")
    return serve("org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                 kIdleMonitorXml, idle_monitor_call, nullptr);
  if (args.size() == 1 && args[0] == "portal")
    return serve("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", kPortalXml,
                 portal_call, nullptr);
  if (args.size() == 2 && args[0] == "screensaver") {
    g_saver_name = args[1];
    g_saver_path = "/" + args[1];
    for (char& c : g_saver_path)
      if (c == '.') c = '/';
    g_unix_signal_add(SIGUSR1, screensaver_turn, GINT_TO_POINTER(1));
    g_unix_signal_add(SIGUSR2, screensaver_turn, nullptr);
    const std::string xml = screensaver_xml(g_saver_name);
    return serve(g_saver_name.c_str(), g_saver_path.c_str(), xml.c_str(), screensaver_call,
                 nullptr);
  }
  if (args.size() == 3 && args[0] == "layout") return layout(args[1].c_str(), args[2].c_str());
  if (args.size() == 4 && args[0] == "click")
    return click(args[1].c_str(), args[2].c_str(), std::atoi(args[3].c_str()));
  if (args.size() == 5 && args[0] == "get")
    return get(args[1].c_str(), args[2].c_str(), args[3].c_str(), args[4].c_str());
  std::fprintf(stderr,
               "usage: kelv-bus-standin watcher|notifications "
               "[--fail]|idle-monitor|portal|screensaver NAME|layout|click|get\n");
  return 1;
}
