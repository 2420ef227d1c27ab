// Figures of an update, not a test: run by scripts/bench.d/update.sh (disabled in the suite).
// A 20 MB package signed by `minisign` is downloaded from the reference service on loopback,
// verified and installed, five times per signature form; the figures go to $KELV_BENCH_OUT.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "app/update/release.h"
#include "update_support.h"

namespace kelv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

TEST(UpdateBench, DISABLED_TwentyMegabytePackageOnLoopback) {
  test::TempDir dir, updates;
  test::MinisignKey key;
  ASSERT_TRUE(key.ok());
  test::UpdateService service(updates.path());
  ASSERT_FALSE(service.url().empty());

  constexpr size_t kSize = 20 * 1000 * 1000;
  std::string package(kSize, '\0');
  util::random_bytes(reinterpret_cast<unsigned char*>(package.data()), package.size());
  const fs::path pkg = updates.path() / "kelvory-9.0.0";
  test::spit(pkg, package);
  fs::create_directories(dir.path() / "bin");

  std::ostringstream report;
  report << "Update of a " << kSize / 1000000 << " MB package from the reference service on "
         << "loopback (median of 5 runs, milliseconds)\n";
  for (bool legacy : {false, true}) {
    const std::string sig = key.sign(pkg, "version:9.0.0", legacy);
    const json manifest = {{"version", "9.0.0"},
                           {"platforms",
                            {{std::string(update::current_platform()),
                              {{"url", service.url() + "/downloads/" + pkg.filename().string()},
                               {"signature", util::base64_encode(sig)}}}}}};
    test::spit(updates.path() / "latest.json", manifest.dump());
    update::Settings s;
    s.endpoint = service.url() + "/latest.json";
    s.pubkey_base64 = key.pub_base64();
    s.current_version = "0.1.14";
    s.target = dir.path() / "bin" / "kelvory";
    std::vector<double> manifest_ms, download_ms, verify_ms, install_ms, total_ms;
    for (int run = 0; run < 5; ++run) {
      test::spit(s.target, "old");
      update::InstallTimings t;
      auto r = update::download_and_install(s, &t);
      ASSERT_TRUE(r) << r.error();
      ASSERT_EQ(t.package_bytes, kSize);
      manifest_ms.push_back(t.manifest_ms);
      download_ms.push_back(t.download_ms);
      verify_ms.push_back(t.verify_ms);
      install_ms.push_back(t.install_ms);
      total_ms.push_back(t.manifest_ms + t.download_ms + t.verify_ms + t.install_ms);
    }
    const double dl = median(download_ms);
    char line[512];
    std::snprintf(line, sizeof line,
                  "%-32s manifest %6.1f  download %7.1f (%6.1f MB/s)  verify %6.1f  install %6.1f  "
                  "total %7.1f\n",
                  legacy ? "legacy (Ed25519 over the file)" : "prehashed (BLAKE2b-512)",
                  median(manifest_ms), dl, kSize / 1e6 / (dl / 1000.0), median(verify_ms),
                  median(install_ms), median(total_ms));
    report << line;
  }
  if (const char* out = std::getenv("KELV_BENCH_OUT")) {
    std::ofstream(out) << report.str();
  } else {
    std::fputs(report.str().c_str(), stdout);
  }
}

}  // namespace
}  // namespace kelv
