// The token-signing secret. Main thread, at start only.
#pragma once

#include <optional>
#include <string>

#include "options.h"

namespace kelv::devservice {

// --secret-file when given (at least 32 bytes); else, with --db, the file "<db>.secret" beside
// the database, created with fresh random bytes (mode 0600) when missing, so that sign-ins
// survive a restart; else fresh random bytes for this run only. Nothing when a file cannot be
// read or written; `error` then says why.
std::optional<std::string> load_secret(const Options& opts, std::string& error);

}  // namespace kelv::devservice
