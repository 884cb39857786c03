// The JSON the bench's floors print on their way out: how many times they
// measured, the median, p99 and maximum in µs, and every stall (when it
// began, how long it was, in ns) beyond the floor's threshold.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

namespace vxbench {

inline void printFloor(const char* countName, std::vector<std::int64_t> values,
                       const std::vector<std::pair<std::int64_t, std::int64_t>>& stalls,
                       std::int64_t stallNs) {
    if (values.empty()) {
        values.push_back(0);
    }
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) {
        const auto i = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1));
        return static_cast<double>(values[i]) / 1000.0;
    };
    std::printf("{\"%s\": %zu, \"median_us\": %.1f, \"p99_us\": %.1f, \"max_us\": %.1f, "
                "\"stall_us\": %.1f, \"stalls\": [",
                countName, values.size(), at(0.5), at(0.99),
                static_cast<double>(values.back()) / 1000.0, static_cast<double>(stallNs) / 1000.0);
    for (std::size_t i = 0; i < stalls.size(); ++i) {
        std::printf("%s[%lld, %lld]", i == 0 ? "" : ", ", static_cast<long long>(stalls[i].first),
                    static_cast<long long>(stalls[i].second));
    }
    std::printf("]}\n");
}

} // namespace vxbench
