#include "app/bridge/device_id.h"

#include "util/atomic_file.h"
#include "util/crypto.h"

namespace kelv::bridge {
std::expected<std::string, std::string> get_device_id(
    const std::expected<std::filesystem::path, std::string>& data_dir) {
  if (!data_dir) return std::unexpected("no app data dir: " + data_dir.error());
  if (auto made = util::create_private_dirs(*data_dir); !made) return std::unexpected(made.error());
  const auto file = *data_dir / "device_id";
  if (auto text = util::read_file(file)) {
    const auto first = text->find_first_not_of(" \t\n\r\f\v");
    if (first != std::string::npos) {
      const auto last = text->find_last_not_of(" \t\n\r\f\v");
      return text->substr(first, last - first + 1);
    }
  }
  std::string id = util::uuid_v4();
  if (auto written = util::write_file_atomic(file, id, 0600); !written)
    return std::unexpected(written.error());
  return id;
}
}  // namespace kelv::bridge
