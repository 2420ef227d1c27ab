// The pictures the service derives from an uploaded screenshot: the blurred copy it keeps when a
// member's organisation has blur on (members are told their screenshots are blurred, so the
// sharp original is never served), and the small thumbnail the gallery's cards show.
// Thread-safe (no state).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelv::devservice {

// RGB pixels (3 bytes each, rows without padding) as a lossy WebP at quality 60, with the
// encoder's fastest method: pictures made while a request waits or the service starts.
std::string encode_webp_fast(const uint8_t* rgb, int width, int height);

// A heavily blurred WebP of the same size as the WebP `original`. When `original` cannot be
// decoded, or is larger than kMaxImagePixels (webp_check.h) and so is never decoded, a plain
// grey picture stands in, so that nothing of it is ever shown.
std::string blurred_webp(std::string_view original);

// The widest a thumbnail is: a gallery card is at most about 240 px wide, and twice that stays
// sharp on a screen scaled to 200 %.
constexpr int kThumbWidth = 480;

// A WebP of `image` (a WebP) shrunk by area averaging to at most `max_width` pixels wide, with
// its proportions kept; a picture already that small keeps its size. Nothing when `image`
// cannot be decoded or is larger than kMaxImagePixels: the caller then has no thumbnail to
// offer.
std::optional<std::string> thumbnail_webp(std::string_view image, int max_width = kThumbWidth);

}  // namespace kelv::devservice
