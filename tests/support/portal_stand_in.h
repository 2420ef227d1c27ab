// A stand-in for the desktop's screenshot portal on a private session bus: it answers
// Screenshot with the request object the caller's token names, then (unless told to stay
// silent) sends that object's Response signal to the caller, as the real portal does. Records
// the options of each request and the files it wrote. Thread-safe.
#pragma once
#include <gio/gio.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/bus_stand_ins.h"
#include "support/webp_check.h"

namespace kelv::test {

inline const char* kPortalXml = R"(<node><interface name="org.freedesktop.portal.Screenshot">
  <method name="Screenshot">
    <arg type="s" name="parent_window" direction="in"/>
    <arg type="a{sv}" name="options" direction="in"/>
    <arg type="o" name="handle" direction="out"/>
  </method></interface></node>)";

class PortalStandIn {
 public:
  enum class Mode {
    AnswersWithPng,  // writes a PNG among the pictures and names it
    Cancels,         // response 1: the member cancelled
    Refuses,         // response 2: ended otherwise, as a refusal in the privacy settings does
    NeverAnswers,    // accepts the request, then nothing
    NamesAFile,      // names `named_uri` without writing anything
  };

  PortalStandIn(Mode mode, std::filesystem::path pictures, int width = 97, int height = 61)
      : mode_(mode), pictures_(std::move(pictures)), width_(width), height_(height) {}

  std::string named_uri;  // for NamesAFile
  // Called with the caller's unique name and its request object's path, before any answer.
  std::function<void(const std::string& sender, const std::string& path)> on_request;

  StandIn service() {
    StandIn s{"org.freedesktop.portal.Desktop",
              "/org/freedesktop/portal/desktop",
              kPortalXml,
              nullptr,
              [this](GDBusConnection* conn, const std::string& sender, GVariant* params) {
                respond(conn, sender, params);
              },
              [this](const std::string& sender, GVariant* params, std::string&) -> GVariant* {
                record(params);
                return g_variant_new("(o)", request_path(sender, params).c_str());
              }};
    return s;
  }

  // The options of every request, printed with their types.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::vector<std::filesystem::path> written() const {
    std::lock_guard lock(mu_);
    return written_;
  }

 private:
  // Where the portal puts a caller's request: its unique name without the colon and with '_'
  // for '.', and the token the caller chose.
  static std::string request_path(const std::string& sender, GVariant* params) {
    GVariant* options = g_variant_get_child_value(params, 1);
    const gchar* token = nullptr;
    std::string t = g_variant_lookup(options, "handle_token", "&s", &token) ? token : "none";
    g_variant_unref(options);
    std::string name = sender.substr(1);
    for (char& c : name)
      if (c == '.') c = '_';
    return "/org/freedesktop/portal/desktop/request/" + name + "/" + t;
  }

  void record(GVariant* params) {
    GVariant* options = g_variant_get_child_value(params, 1);
    gchar* text = g_variant_print(options, TRUE);
    std::lock_guard lock(mu_);
    requests_.emplace_back(text);
    g_free(text);
    g_variant_unref(options);
  }

  void respond(GDBusConnection* conn, const std::string& sender, GVariant* params) {
    if (on_request) on_request(sender, request_path(sender, params));
    if (mode_ == Mode::NeverAnswers) return;
    guint32 code = mode_ == Mode::Cancels ? 1 : mode_ == Mode::Refuses ? 2 : 0;
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    if (mode_ == Mode::AnswersWithPng) {
      std::filesystem::path file;
      {
        std::lock_guard lock(mu_);
        file = pictures_ / ("Screenshot from test " + std::to_string(written_.size()) + ".png");
        written_.push_back(file);
      }
      write_png(file, width_, height_, 200, 40, 90);
      gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
      g_variant_builder_add(&results, "{sv}", "uri", g_variant_new_string(uri));
      g_free(uri);
    } else if (mode_ == Mode::NamesAFile) {
      g_variant_builder_add(&results, "{sv}", "uri", g_variant_new_string(named_uri.c_str()));
    }
    g_dbus_connection_emit_signal(conn, sender.c_str(), request_path(sender, params).c_str(),
                                  "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(ua{sv})", code, &results), nullptr);
  }

  Mode mode_;
  std::filesystem::path pictures_;
  int width_, height_;
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
  std::vector<std::filesystem::path> written_;
};

}  // namespace kelv::test
