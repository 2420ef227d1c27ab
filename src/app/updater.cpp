#include "app/updater.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "app/update/fetch.h"
#include "app/update/target.h"
#include "kelv/config.h"
#include "util/log.h"

namespace kelv::app::updater {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

fs::path compute_target() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  // The file was replaced while this process started: its former path is still the one to use.
  constexpr std::string_view kDeleted = " (deleted)";
  if (std::string s = exe.string(); s.ends_with(kDeleted))
    exe = s.substr(0, s.size() - kDeleted.size());
  // An AppImage runs from a read-only mount; the file to replace is then the image itself.
  const std::string appimage = env("APPIMAGE");
  fs::path target =
      update::choose_target(appimage, env("APPDIR"), exe, update::read_self_mountinfo);
  if (!appimage.empty() && target == exe)
    util::log_line("updater", "ignoring APPIMAGE: this program does not run from that image");
  return target;
}

}  // namespace

fs::path restart_target() {
  static const fs::path target = compute_target();
  return target;
}

update::Settings settings() {
  update::Settings s;
  s.endpoint = config::kUpdateEndpoint;
  s.pubkey_base64 = config::kUpdatePubkey;
  s.current_version = config::kVersion;
  s.target = restart_target();
  // A development service on this machine may stand in for the download server, with its own
  // key. Nothing else may: the environment never points a user's program at another host.
  if (const std::string endpoint = env("KELV_UPDATE_ENDPOINT"); !endpoint.empty()) {
    if (update::is_loopback_url(endpoint)) {
      s.endpoint = endpoint;
      if (const std::string key = env("KELV_UPDATE_PUBKEY"); !key.empty()) s.pubkey_base64 = key;
    }
  }
  return s;
}

update::Settings Updater::settings() {
  update::Settings s = updater::settings();
  if (const std::string endpoint = env("KELV_UPDATE_ENDPOINT");
      !endpoint.empty() && !update::is_loopback_url(endpoint))
    std::call_once(warned_, [] {
      util::log_line("updater",
                     "ignoring KELV_UPDATE_ENDPOINT: only a loopback address may replace the "
                     "update endpoint");
    });
  return s;
}

std::expected<json, std::string> Updater::check() {
  return updater::check(settings());
}

std::expected<json, std::string> check(const update::Settings& s) {
  // Not an error: the page says where updates come from and stops offering them.
  if (update::managed_by_system(s.target))
    return json{{"managed", true}, {"message", std::string(update::kManagedBySystem)}};
  auto offer = update::check(s);
  if (!offer) return std::unexpected(offer.error());
  if (!*offer) return json(nullptr);
  const update::Offer& o = **offer;
  json out = json::object();
  out["body"] = o.notes;
  out["date"] = o.pub_date ? json(*o.pub_date) : json(nullptr);
  out["version"] = o.version;
  return out;
}

std::expected<void, std::string> Updater::download_and_install() {
  return download_and_install(settings());
}

std::expected<void, std::string> Updater::download_and_install(const update::Settings& s) {
  std::unique_lock lock(mu_, std::try_to_lock);
  if (!lock.owns_lock())
    return std::unexpected(std::string("an update is already being installed"));
  auto installed = update::download_and_install(s);
  if (!installed) {
    util::log_line("updater", "install failed: " + installed.error());
    return std::unexpected(installed.error());
  }
  util::log_line("updater", "installed " + *installed + " as " + s.target.string());
  return {};
}

}  // namespace kelv::app::updater
