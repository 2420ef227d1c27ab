#include "secret.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "crypto.h"

namespace kelv::devservice {
namespace {

constexpr size_t kSecretBytes = 32;

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Writes a new secret file readable by its owner only: a temporary file, flushed to disk,
// then renamed into place, so a crash never leaves a short secret behind.
bool write_secret(const std::string& path, const std::string& secret) {
  const std::string tmp = path + ".tmp";
  unlink(tmp.c_str());
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = write(fd, secret.data(), secret.size()) == static_cast<ssize_t>(secret.size()) &&
                  fsync(fd) == 0;
  close(fd);
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> load_secret(const Options& opts, std::string& error) {
  if (opts.secret_file) {
    auto s = read_file(*opts.secret_file);
    if (!s || s->size() < kSecretBytes) {
      error = "the secret file must exist and hold at least 32 bytes";
      return std::nullopt;
    }
    return s;
  }
  if (opts.db_path.empty()) return random_bytes(kSecretBytes);
  const std::string path = opts.db_path + ".secret";
  if (auto s = read_file(path)) {
    if (s->size() >= kSecretBytes) return s;
    error = path + " holds fewer than 32 bytes";
    return std::nullopt;
  }
  const std::string fresh = random_hex(kSecretBytes);
  if (!write_secret(path, fresh)) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  return fresh;
}

}  // namespace kelv::devservice
