#include "platform/desktop_bus.h"

#include <atomic>

namespace kelv::platform {
namespace {
std::atomic<DesktopBus*> g_bus{nullptr};
}  // namespace

DesktopBus* desktop_bus() {
  return g_bus.load(std::memory_order_acquire);
}
void set_desktop_bus(DesktopBus* b) {
  g_bus.store(b, std::memory_order_release);
}
}  // namespace kelv::platform
