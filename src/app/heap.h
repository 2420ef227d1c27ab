// How the application process hands freed memory back to the system. It runs all day and its
// large buffers (screenshots being encoded, the page's assets being served) are short-lived, so
// what they leave behind in the C library's heap should not stay counted against it.
#pragma once

namespace kelv::app::heap {

// Call once at start, before any thread runs.
void limit_growth();
// Returns free memory at the top of the heaps to the system; cheap, call after a burst of work.
void trim();
// Hands back to the kernel the pages of program and library files (code and read-only data) that
// only this process holds, and the free memory of the heaps. The kernel reads such a page again
// from its file when it is next used, so this suits a long quiet spell: while the page rests, this
// process only runs its main loop, and most of what it touched to show the page is not needed.
// Main thread; it walks the process's mappings (a few milliseconds).
void release_idle_pages();
// Makes the web engine's allocator in this process give freed pages back once a second rather
// than ten times a second. Call in every process that has the engine loaded: the window's process
// at start, the page's process from its loaded module. Returns whether the engine offered the
// setting; an engine without it is left as it is.
bool pace_engine_scavenger();

}  // namespace kelv::app::heap
