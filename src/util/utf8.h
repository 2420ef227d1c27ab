// UTF-8 helpers for names that come from the outside (directory entries, process names).
// Pure functions; thread-safe.
#pragma once
#include <string>
#include <string_view>

namespace kelv::util {

// `bytes` as valid UTF-8: every ill-formed sequence becomes U+FFFD, one per maximal ill-formed
// subpart (as Unicode recommends).
std::string lossy_utf8(std::string_view bytes);

// Full Unicode lower-casing of valid UTF-8 text.
std::string lower_utf8(std::string_view text);

// The longest beginning of `text` of at most `max_bytes` bytes that never splits a character:
// a sequence that would cross the limit is left out whole (an ill-formed subpart counts as one
// unit, as in `lossy_utf8`). For names that must fit a byte limit and stay valid UTF-8.
std::string truncate_utf8(std::string_view text, size_t max_bytes);

}  // namespace kelv::util
