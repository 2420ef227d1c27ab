// The module the web engine loads into the page's process before the page. It sets how that
// process runs, as the window's process sets its own; it sees and changes nothing of the page.
#include <jsc/jsc.h>
#include <webkit2/webkit-web-extension.h>

#include "app/heap.h"

namespace {

// The page's script runs in the engine's first two tiers only: the interpreter and the baseline
// compiler. The optimising compilers above them pay off for long-running hot loops, which this
// page does not have: its script wakes once a second to move a few figures. With them on, the
// engine kept compiling the same small functions again while tracking, as collected code was
// thrown away and warmed up once more: about a hundred optimising compilations a minute (some
// 150 ms of one core). Without them the process holds about 8 MiB less, its CPU while tracking
// measured the same within the measurements' spread, and the dashboard's screenshot gallery, the
// heaviest script here, showed its pages as fast as before. The options take effect here
// because the page's script engine does not exist yet when the module is loaded.
void keep_page_script_in_baseline_tiers() {
  jsc_options_set_boolean(JSC_OPTIONS_USE_DFG, FALSE);
  jsc_options_set_boolean(JSC_OPTIONS_USE_FTL, FALSE);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* /*extension*/) {
  kelv::app::heap::pace_engine_scavenger();
  keep_page_script_in_baseline_tiers();
}
