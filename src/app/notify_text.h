// The texts of desktop notifications. Thread-safe (pure functions).
#pragma once
#include <string>
#include <string_view>

namespace kelv::notify {

// The longest text shown, in characters (Unicode scalar values).
inline constexpr size_t kMaxChars = 180;

// Trims white space (Unicode White_Space) at both ends; a text still longer than 180 characters
// becomes its first 180 characters followed by "…". Counting is by character, never by byte, so
// a character is never cut. Invalid UTF-8 sequences become U+FFFD, as the notification service
// accepts only valid UTF-8.
std::string clip_text(std::string_view text);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

}  // namespace kelv::notify
