// The once-a-second sampling step of a running session: elapsed time for the page, sleep and
// clock-jump detection, idleness and away spans, the application in front, due screenshots and
// the block end. Ticker thread only (tick); close_away_span is also called by the input callback.
#pragma once
#include <cstdint>
#include <string>

namespace kelv::capture {

void tick();
// Ends an away span when input comes back at `now` after the last input at `prev_input` (Unix
// seconds): when the idle event was sent, deducts the span (never a second twice) and emits
// "kelv:idle-ended".
void close_away_span(int64_t prev_input, int64_t now);

// The payload time text of a whole Unix second; the current time when the second cannot be
// written as a date.
std::string iso_of_second(int64_t unix_secs);

// Test support: replaces the block sealer the tick calls (finalize_block), or restores it when
// null, so the tick's rules can be checked without the delivery behind sealing.
void set_block_sealer_for_tests(void (*sealer)(bool final));

}  // namespace kelv::capture
