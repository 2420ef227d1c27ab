// Which of the core's events are worth handing to the page while its window cannot be seen.
// The capture engine reports the elapsed time every second; delivering that to a window nobody
// can see would wake the main loop and run script in the web process every second all day for a
// figure nobody sees. The page reads the elapsed time again whenever it is shown, so dropping
// those reports loses nothing. Every other event is delivered as it comes.
//
// The window cannot be seen while it is hidden or minimised, while other windows cover all of
// it, and while the screen is locked or the screensaver runs. The web engine notices the first
// by itself and stops drawing the page; the other two it does not notice, so the page's view is
// taken out of the window for as long as they last (the page then counts as hidden, as when
// minimised) and put back, drawn afresh, the moment the window can be seen again.
// Changes of what is seen are also handed to the page's rest (page_rest.h).
// `follow_window` and `screen_locked` are main thread only; `seen` and `wanted` are thread-safe.
#pragma once
#include <gtk/gtk.h>

#include <string_view>

namespace kelv::app::page_events {

// Follows whether `window` is on screen and not covered by other windows.
void follow_window(GtkWindow* window);

// The screen was locked (or the screensaver started), or unlocked.
void screen_locked(bool locked);

// Whether the window can be seen now.
bool seen();

// Whether an event named `name` goes to the page now.
bool wanted(std::string_view name);

}  // namespace kelv::app::page_events
