// The blurred copy of a screenshot that the service keeps when a member's organisation has blur
// on: members are told their screenshots are blurred, so the sharp original is never served.
// Thread-safe (no state).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelv::devservice {

// RGB pixels (3 bytes each, rows without padding) as a lossy WebP at quality 60, with the
// encoder's fastest method: pictures made while a request waits or the service starts.
std::string encode_webp_fast(const uint8_t* rgb, int width, int height);

// A heavily blurred WebP of the same size as the WebP `original`. When `original` cannot be
// decoded, a plain grey picture stands in, so that nothing of it is ever shown.
std::string blurred_webp(std::string_view original);

}  // namespace kelv::devservice
