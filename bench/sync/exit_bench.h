// The exit-time figure of the sync benchmarks (see exit_bench.cpp).
#pragma once
#include <vector>

namespace kelv::bench {

// Times the core's shutdown during a flush to a slow service, once per queue length; prints one
// line each. Non-zero when a run could not be set up.
int bench_exit(const std::vector<int>& queue_lengths);

}  // namespace kelv::bench
