#include "platform/random.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <random>

namespace kelv::platform {
namespace {

class DefaultRandom final : public Random {
 public:
  DefaultRandom() : engine_(std::random_device{}()) {}
  double unit() override {
    std::lock_guard lock(mu_);
    // 53 random bits give every double in [0, 1) with step 2^-53; 1 itself cannot come out.
    return static_cast<double>(engine_() >> 11) * 0x1.0p-53;
  }

 private:
  std::mutex mu_;
  std::mt19937_64 engine_;  // guarded by mu_
};

DefaultRandom g_default;
std::atomic<Random*> g_random{&g_default};
}  // namespace

Random& random() {
  return *g_random.load(std::memory_order_acquire);
}
void set_random(Random* r) {
  g_random.store(r ? r : &g_default, std::memory_order_release);
}

}  // namespace kelv::platform
