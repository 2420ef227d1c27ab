// What the service takes as a screenshot: a WebP, known by its own bytes, whose headers give a
// size it is willing to decode. Only the headers are read, nothing is decoded, so a check costs
// the same whatever the picture claims to be. Thread-safe (no state).
#pragma once

#include <cstdint>
#include <string_view>

namespace kelv::devservice {

// The most pixels a screenshot may have: 8192 × 8192, about 67 million. A screenshot shows one
// monitor, and the largest sold are 8K panels (7680 × 4320, 33 million pixels), so this leaves
// twice that. It is also what bounds the memory a screenshot costs: its decoded pixels take 3
// bytes each and the blurred copy as much again (a confirm at the limit peaks at about 470 MB),
// while a WebP header of a few dozen bytes can claim 16383 × 16383, which took 1.2 GB and 15 s.
constexpr int64_t kMaxImagePixels = int64_t{8192} * 8192;

enum class WebPVerdict {
  ok,
  not_webp,    // no "RIFF" … "WEBP" signature, whatever the upload's declared type
  unreadable,  // the signature, but headers the decoder cannot read a size from
  too_large,   // more than kMaxImagePixels
};

struct WebPCheck {
  WebPVerdict verdict = WebPVerdict::not_webp;
  int width = 0, height = 0;  // when the headers could be read
};

WebPCheck check_webp(std::string_view bytes);

}  // namespace kelv::devservice
