// Shared by the update tests: fresh minisign key pairs and signatures made with Debian's
// `minisign`, and the reference service serving an updates directory.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/recording_app.h"
#include "tray_bus.h"
#include "util/atomic_file.h"
#include "util/crypto.h"

namespace kelv::test {

inline std::string slurp(const std::filesystem::path& p) {
  return util::read_file(p).value_or("");
}

inline void spit(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Runs a command line built only from the test's own paths and texts; true on status 0.
inline bool sh(const std::string& cmd) {
  return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// A fresh key pair without a password, in its own folder.
class MinisignKey {
 public:
  MinisignKey() {
    ok_ = sh("minisign -G -W -p " + quoted(pub().string()) + " -s " + quoted(sec().string()));
  }
  bool ok() const { return ok_; }
  std::filesystem::path pub() const { return dir_.path() / "key.pub"; }
  std::filesystem::path sec() const { return dir_.path() / "key.sec"; }
  // The configured form: the base64 text of the whole public-key file.
  std::string pub_base64() const { return util::base64_encode(slurp(pub())); }

  // The signature file's text for `file`; `legacy` signs the file itself instead of its hash.
  std::string sign(const std::filesystem::path& file, const std::string& trusted_comment,
                   bool legacy = false) const {
    const auto sig = dir_.path() / "out.minisig";
    std::filesystem::remove(sig);
    const bool signed_ok = sh("minisign -S " + std::string(legacy ? "-l " : "") + "-s " +
                              quoted(sec().string()) + " -x " + quoted(sig.string()) + " -t " +
                              quoted(trusted_comment) + " -m " + quoted(file.string()));
    EXPECT_TRUE(signed_ok) << "minisign could not sign " << file;
    return slurp(sig);
  }

 private:
  TempDir dir_;
  bool ok_ = false;
};

// The reference tracking service with --updates-dir on an ephemeral loopback port.
class UpdateService {
 public:
  explicit UpdateService(const std::filesystem::path& dir)
      : proc_({std::string(KELV_BUILD_DIR) + "/kelvory-devservice", "--port", "0", "--updates-dir",
               dir.string()}) {
    auto line =
        proc_.wait_line([](const std::string& l) { return l.rfind("listening on ", 0) == 0; });
    if (line) url_ = line->substr(std::string("listening on ").size());
  }
  // "http://127.0.0.1:PORT", empty when the service did not start.
  const std::string& url() const { return url_; }

 private:
  Child proc_;
  std::string url_;
};

}  // namespace kelv::test
