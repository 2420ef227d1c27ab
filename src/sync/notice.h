// What the member is told, in their own words, when tracked time is at stake: how much time, and
// what to do. Pure; thread-safe.
#pragma once
#include <cstdint>
#include <string>

namespace kelv::sync {

// An amount of tracked time as a member reads it: "less than a minute", "1 min", "45 min",
// "2 h", "1 h 20 min".
std::string amount_of_time(uint64_t secs);

// The one notification of a run in which the service refused blocks for good.
inline constexpr const char* kRefusedNoticeTitle = "Tracked time was refused";
std::string refused_notice_body(uint32_t blocks, uint64_t secs);

}  // namespace kelv::sync
