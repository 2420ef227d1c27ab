// Updates: the manifest and packages of --updates-dir, and nothing outside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "service_process.h"

namespace kelv::devservice::testing {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  TempDir() {
    char tmpl[] = "/tmp/kelv-updates-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
  void write(const std::string& name, const std::string& content) const {
    std::ofstream(path / name, std::ios::binary) << content;
  }
  fs::path path;
};

TEST(Updates, ServesTheManifestAndPackagesOfItsDirectoryOnly) {
  TempDir dir;
  const std::string manifest = R"({"version":"9.9.9","notes":"x"})";
  std::string package(300 * 1024, '\0');
  for (size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 7);
  dir.write("latest.json", manifest);
  dir.write("kelvory-9.9.9.deb", package);
  dir.write(".secret", "hidden");
  TempDir outside;
  outside.write("other.txt", "outside");

  ServiceProcess svc({"--updates-dir", dir.path.string()});
  const Reply m = svc.get("/latest.json");
  EXPECT_EQ(m.status, 200);
  EXPECT_EQ(m.body, manifest);
  EXPECT_EQ(m.content_type, "application/json");
  const Reply p = svc.get("/downloads/kelvory-9.9.9.deb");
  EXPECT_EQ(p.status, 200);
  EXPECT_EQ(p.body, package);

  const std::string up = "..%2F" + outside.path.filename().string() + "%2Fother.txt";
  for (const std::string& path :
       {std::string("/downloads/.secret"), std::string("/downloads/.."),
        std::string("/downloads/") + up, std::string("/downloads/missing"),
        std::string("/downloads/%2Fetc%2Fpasswd")}) {
    const Reply r = svc.get(path);
    EXPECT_GE(r.status, 400) << path;
    EXPECT_LT(r.status, 500) << path;
    EXPECT_EQ(r.body.find("outside"), std::string::npos) << path;
    EXPECT_EQ(r.body.find("root:"), std::string::npos) << path;
  }

  ServiceProcess none(std::vector<std::string>{});
  EXPECT_EQ(none.get("/latest.json").status, 404);
}

}  // namespace
}  // namespace kelv::devservice::testing
