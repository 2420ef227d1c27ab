// What the member is told, in their own words, when tracked time is at stake: how much time, and
// what to do. Pure; thread-safe.
#pragma once
#include <cstdint>
#include <string>

namespace kelv::sync {

// The one notification of a run in which the service refused blocks for good.
inline constexpr const char* kRefusedNoticeTitle = "Tracked time was refused";
std::string refused_notice_body(uint32_t blocks, uint64_t secs);

}  // namespace kelv::sync
