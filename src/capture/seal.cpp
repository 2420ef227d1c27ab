#include "capture/seal.h"

namespace kelv::capture {
// Placeholder until sealing lands.
void finalize_block(bool) {}
}  // namespace kelv::capture
