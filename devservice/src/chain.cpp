#include "chain.h"

#include <fmt/format.h>

#include "crypto.h"

namespace kelv::devservice {

std::string chain_text(const ChainFields& f) {
  return fmt::format("{}|{}|{}|{}|{:.2f}|{:.2f}|{:.2f}|{}", f.session_id, f.sequence_no,
                     f.block_start, f.block_end, f.keyboard_pct, f.mouse_pct, f.activity_pct,
                     f.idle_seconds);
}

std::string chain_hash(std::string_view prev_hash, const ChainFields& f) {
  std::string input(prev_hash);
  input += chain_text(f);
  return sha256_hex(input);
}

}  // namespace kelv::devservice
