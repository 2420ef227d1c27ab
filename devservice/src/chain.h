// The activity hash chain of a work session, recomputed on the service side so that a block
// whose fields were changed after sealing, or that does not follow its predecessor, is caught.
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelv::devservice {

inline constexpr std::string_view kGenesis = "GENESIS";

// The fields of a sealed block that its hash covers.
struct ChainFields {
  std::string session_id;
  uint32_t sequence_no = 0;
  std::string block_start;  // exactly as sent
  std::string block_end;    // exactly as sent
  double keyboard_pct = 0;
  double mouse_pct = 0;
  double activity_pct = 0;
  int64_t idle_seconds = 0;
};

// "session|seq|start|end|kb|mouse|activity|idle", percentages with exactly two decimals.
std::string chain_text(const ChainFields& f);

// SHA-256 over prev_hash immediately followed by chain_text, as 64 lower-case hex digits.
std::string chain_hash(std::string_view prev_hash, const ChainFields& f);

}  // namespace kelv::devservice
