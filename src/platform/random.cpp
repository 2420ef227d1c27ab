#include "platform/random.h"

namespace kelv::platform {

DefaultRandom::DefaultRandom() : engine_(std::random_device{}()) {}

double DefaultRandom::unit() {
  std::lock_guard lock(mu_);
  // 53 random bits give every double in [0, 1) with step 2^-53; 1 itself cannot come out.
  return static_cast<double>(engine_() >> 11) * 0x1.0p-53;
}

}  // namespace kelv::platform
