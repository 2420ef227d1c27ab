// Sealing a block into the hash chain and handing it to delivery.
#pragma once

namespace kelv::capture {
// Seals the current block of the running session. `final` marks the last block of a session: it
// is queued rather than posted and does not advance the chain head.
void finalize_block(bool final);
}  // namespace kelv::capture
