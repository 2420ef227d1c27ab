// Small generated pictures of a desktop, WebP-encoded, standing in for the demo's screenshots.
// Thread-safe (no state).
#pragma once

#include <string>

namespace kelv::devservice {

// A 320×200 picture whose colours depend on `variant`; the WebP bytes.
std::string demo_screenshot(int variant);

}  // namespace kelv::devservice
