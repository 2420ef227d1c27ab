#include "app/update/release.h"

#include <chrono>

#include "app/update/fetch.h"
#include "app/update/install.h"
#include "app/update/minisign.h"
#include "app/update/target.h"
#include "app/update/version.h"

namespace kelv::update {
namespace {

constexpr size_t kMaxManifestBytes = 1 << 20;
constexpr long kManifestTimeoutSecs = 30;

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

std::expected<PublicKey, std::string> configured_key(const Settings& s) {
  if (s.pubkey_base64.empty())
    return std::unexpected(std::string("updates are not configured: no public key"));
  return parse_public_key_base64(s.pubkey_base64);
}

// The manifest, or none when the endpoint says there is nothing (204 No Content).
std::expected<std::optional<Manifest>, std::string> fetch_manifest(const Settings& s) {
  if (s.endpoint.empty())
    return std::unexpected(std::string("updates are not configured: no endpoint"));
  auto r = fetch_text(s.endpoint, kMaxManifestBytes, kManifestTimeoutSecs);
  if (!r) return std::unexpected(r.error());
  if (r->status == 204) return std::optional<Manifest>();
  if (r->status != 200)
    return std::unexpected("the update server answered HTTP " + std::to_string(r->status));
  auto m = parse_manifest(r->body);
  if (!m) return std::unexpected(m.error());
  return std::optional<Manifest>(std::move(*m));
}

}  // namespace

bool comment_names_version(std::string_view comment, std::string_view version) {
  const std::string wanted = "version:" + std::string(version);
  size_t i = 0;
  while (i < comment.size()) {
    while (i < comment.size() && (comment[i] == ' ' || comment[i] == '\t')) ++i;
    size_t j = i;
    while (j < comment.size() && comment[j] != ' ' && comment[j] != '\t') ++j;
    if (j > i && comment.substr(i, j - i) == wanted) return true;
    i = j;
  }
  return false;
}

std::expected<std::optional<Offer>, std::string> check(const Settings& s) {
  if (auto key = configured_key(s); !key) return std::unexpected(key.error());
  auto m = fetch_manifest(s);
  if (!m) return std::unexpected(m.error());
  if (!*m) return std::optional<Offer>();
  const auto pkg = (*m)->platforms.find(s.platform);
  if (pkg == (*m)->platforms.end()) return std::optional<Offer>();
  if (compare_versions((*m)->version, s.current_version) <= 0) return std::optional<Offer>();
  return std::optional<Offer>(Offer{(*m)->version, (*m)->notes, (*m)->pub_date, pkg->second});
}

std::expected<std::string, std::string> download_and_install(const Settings& s,
                                                             InstallTimings* timings) {
  InstallTimings t;
  if (managed_by_system(s.target)) return std::unexpected(std::string(kManagedBySystem));
  auto key = configured_key(s);
  if (!key) return std::unexpected(key.error());

  auto t0 = std::chrono::steady_clock::now();
  auto m = fetch_manifest(s);
  if (!m) return std::unexpected(m.error());
  t.manifest_ms = ms_since(t0);
  if (!*m) return std::unexpected(std::string("no update is available"));
  const Manifest& manifest = **m;
  const auto pkg = manifest.platforms.find(s.platform);
  if (pkg == manifest.platforms.end())
    return std::unexpected("no update is available for " + s.platform);
  if (compare_versions(manifest.version, s.current_version) <= 0)
    return std::unexpected("refusing " + manifest.version + ": not newer than the running " +
                           s.current_version);

  auto sig = parse_signature_base64(pkg->second.signature);
  if (!sig) return std::unexpected(sig.error());
  if (!comment_names_version(sig->trusted_comment, manifest.version))
    return std::unexpected("the package's signature does not name version " + manifest.version);
  if (auto ok = check_transport(pkg->second.url); !ok) return std::unexpected(ok.error());

  auto staged = StagedPackage::create(s.target);
  if (!staged) return std::unexpected(staged.error());
  t0 = std::chrono::steady_clock::now();
  auto size =
      fetch_to_file(pkg->second.url, staged->fd(), s.max_package_bytes, s.download_timeout_secs);
  if (!size) return std::unexpected(size.error());
  t.download_ms = ms_since(t0);
  t.package_bytes = *size;

  t0 = std::chrono::steady_clock::now();
  auto verified =
      staged->check_bytes([&](std::string_view bytes) { return verify(*key, *sig, bytes); });
  if (!verified) return std::unexpected(verified.error());
  t.verify_ms = ms_since(t0);

  t0 = std::chrono::steady_clock::now();
  if (auto ok = staged->commit(); !ok) return std::unexpected(ok.error());
  t.install_ms = ms_since(t0);
  if (timings) *timings = t;
  return manifest.version;
}

}  // namespace kelv::update
