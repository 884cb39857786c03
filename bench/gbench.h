// Registration shared by the Google Benchmark programs.
#pragma once

#include <benchmark/benchmark.h>
#include <cstdlib>

namespace vxbench {

// Wall-clock time in the given unit. VX_BENCH_ITERATIONS=N fixes the number
// of iterations, so that two runs under callgrind differ by a known count.
inline benchmark::internal::Benchmark* timed(benchmark::internal::Benchmark* b,
                                             benchmark::TimeUnit unit) {
    b->Unit(unit)->UseRealTime();
    if (const char* n = std::getenv("VX_BENCH_ITERATIONS"); n != nullptr && std::atoi(n) > 0) {
        b->Iterations(std::atoi(n));
    }
    return b;
}

} // namespace vxbench
