// The database layout. `create_schema` is idempotent, so a --db file from an earlier run is
// reused as it is. Call it once at start, before the server accepts requests.
#pragma once

#include "sqlite.h"

namespace kelv::devservice {

void create_schema(Db& db);

}  // namespace kelv::devservice
