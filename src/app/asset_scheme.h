// The asset scheme: serves the page's embedded files to the web view under "kelv://localhost",
// decompressed on request, with the MIME type of the file's extension and, on HTML, the
// content-security policy. Any other host or an unknown path is "not found".
// Main thread only (WebKit calls the handler there).
#pragma once
#include <webkit2/webkit2.h>

#include "app/packaged_context.h"

namespace kelv::app {

// Registers the scheme on `web_context`, secure and CORS-enabled, serving from `ctx`, which must
// outlive the context.
void register_asset_scheme(WebKitWebContext* web_context, const PackagedContext& ctx);

}  // namespace kelv::app
