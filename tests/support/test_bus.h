// The configuration of the tests' own session buses: none of the machine's services start on
// demand there, so an installed portal, GNOME Shell or notification daemon never answers in place
// of a test's stand-in (tests/support/session-bus/session.conf says what it does allow).
#pragma once
#include <string>

namespace kelv::test {

inline std::string test_bus_config() {
  return std::string(KELV_SOURCE_DIR) + "/tests/support/session-bus/session.conf";
}

}  // namespace kelv::test
