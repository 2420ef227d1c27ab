#include "app/notify.h"

namespace kelv::notify {
// Placeholder until notifications land.
void notify_os(const std::string&, const std::string&) {}
}  // namespace kelv::notify
