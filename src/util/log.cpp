#include "util/log.h"

#include <unistd.h>

#include <string>

namespace kelv::util {
void log_line(std::string_view area, std::string_view message) {
  std::string line;
  line.reserve(area.size() + message.size() + 4);
  line += '[';
  line += area;
  line += "] ";
  line += message;
  line += '\n';
  // One write keeps lines of different threads from interleaving.
  [[maybe_unused]] auto n = ::write(STDERR_FILENO, line.data(), line.size());
}
}  // namespace kelv::util
