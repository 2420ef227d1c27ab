// Random numbers for the engines (backoff jitter). The real source is a seeded Mersenne
// Twister; tests pass one they steer. Thread-safe.
#pragma once
#include <mutex>
#include <random>

namespace kelv::platform {

class Random {
 public:
  virtual ~Random() = default;
  // A number drawn uniformly from [0, 1); never 1.
  virtual double unit() = 0;
};

// A Mersenne Twister seeded from the operating system.
class DefaultRandom final : public Random {
 public:
  DefaultRandom();
  double unit() override;

 private:
  std::mutex mu_;
  std::mt19937_64 engine_;  // guarded by mu_
};

}  // namespace kelv::platform
