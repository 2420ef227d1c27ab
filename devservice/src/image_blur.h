// The blurred copy of a screenshot that the service keeps when a member's organisation has blur
// on: members are told their screenshots are blurred, so the sharp original is never served.
// Thread-safe (no state).
#pragma once

#include <string>
#include <string_view>

namespace kelv::devservice {

// A heavily blurred WebP of the same size as the WebP `original`. When `original` cannot be
// decoded, a plain grey picture stands in, so that nothing of it is ever shown.
std::string blurred_webp(std::string_view original);

}  // namespace kelv::devservice
