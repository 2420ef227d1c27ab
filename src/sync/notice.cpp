#include "sync/notice.h"

namespace kelv::sync {

std::string amount_of_time(uint64_t secs) {
  const uint64_t minutes = secs / 60;
  if (minutes == 0) return "less than a minute";
  const uint64_t h = minutes / 60;
  const uint64_t m = minutes % 60;
  if (h == 0) return std::to_string(m) + " min";
  if (m == 0) return std::to_string(h) + " h";
  return std::to_string(h) + " h " + std::to_string(m) + " min";
}

std::string refused_notice_body(uint32_t blocks, uint64_t secs) {
  const std::string what = blocks == 1 ? "1 block" : std::to_string(blocks) + " blocks";
  return "The Kelvory server refused " + what + " of tracked time (" + amount_of_time(secs) +
         "). It is kept on this computer for 7 days: ask your administrator to look into it.";
}

}  // namespace kelv::sync
