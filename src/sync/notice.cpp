#include "sync/notice.h"

#include "sync/keep.h"

namespace kelv::sync {

std::string refused_notice_body(uint32_t blocks, uint64_t secs) {
  const std::string what = blocks == 1 ? "1 block" : std::to_string(blocks) + " blocks";
  return "The Kelvory server refused " + what + " of tracked time (" + duration_words(secs) +
         "). It is kept on this computer for 7 days: ask your administrator to look into it.";
}

}  // namespace kelv::sync
