// How the application process hands freed memory back to the system. It runs all day and its
// large buffers (screenshots being encoded, the page's assets being served) are short-lived, so
// what they leave behind in the C library's heap should not stay counted against it.
#pragma once

namespace kelv::app::heap {

// Call once at start, before any thread runs.
void limit_growth();
// Returns free memory at the top of the heaps to the system; cheap, call after a burst of work.
void trim();

}  // namespace kelv::app::heap
