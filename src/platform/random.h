// Random numbers for the engines (backoff jitter). The default source is a seeded Mersenne
// Twister; tests install one they steer. Thread-safe.
#pragma once

namespace kelv::platform {

class Random {
 public:
  virtual ~Random() = default;
  // A number drawn uniformly from [0, 1); never 1.
  virtual double unit() = 0;
};

// The process-wide source: the default one unless a test installed another.
Random& random();
// Installs `r` (not owned; must outlive its use), or the default source again when null.
void set_random(Random* r);

}  // namespace kelv::platform
