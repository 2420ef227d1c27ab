// Data created at start: users named on the command line and the demo organisation. Runs on
// the main thread before the server listens.
#pragma once

#include <string>
#include <vector>

#include "service.h"

namespace kelv::devservice {

struct SeededUser {
  std::string id, email, password, role;
};

// Creates or updates the --seed-user accounts in the first organisation (the demo one when it
// was seeded), creating a small test organisation when there is none.
std::vector<SeededUser> seed_users(Service& svc);

// Creates the demo organisation with an owner and a member, projects with tasks in every
// status, and a week of the member's sessions with idle spans, manual entries in each approval
// state, blocks, screenshots and usage. Does nothing but return the sign-ins when the demo
// organisation already exists (a reused --db file).
std::vector<SeededUser> seed_demo(Service& svc);

}  // namespace kelv::devservice
