// Time texts: RFC 3339 UTC with exactly three fraction digits and "Z", as used on disk, in events
// and on the wire. Thread-safe (pure functions).
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace kelv::util {

// Formats milliseconds since the Unix epoch, e.g. 2025-03-04T05:06:07.000Z. None when the instant
// cannot be represented as a calendar date (years outside 0..9999).
std::optional<std::string> rfc3339_from_millis(int64_t unix_ms);

// Same for a nanosecond instant; the fraction is truncated to milliseconds.
std::optional<std::string> rfc3339_from_nanos(int64_t unix_ns);

// Parses the texts this program writes (and any RFC 3339 UTC/offset text with optional fraction)
// into milliseconds since the epoch.
std::optional<int64_t> parse_rfc3339_millis(const std::string& text);

}  // namespace kelv::util
