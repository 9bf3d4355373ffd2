/*
 * Turns two readings of the monotonic clock into a phase duration in milliseconds.
 */
#include "diagnostics/src/metrics.h"

#include <cstdint>

namespace stackvet::diagnostics::metrics {

PhaseMetric PhaseMetric::between(std::chrono::steady_clock::time_point start,
                                 std::chrono::steady_clock::time_point now) {
  if (now <= start) return PhaseMetric{0.0};
  auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start);
  // Whole seconds and the remaining nanoseconds are converted apart: 1500 ms splits into 1 and
  // 500000000, giving (1 + 0.5) * 1000 = 1500.0.
  std::int64_t seconds = elapsed.count() / 1000000000;
  std::int64_t nanos = elapsed.count() % 1000000000;
  return PhaseMetric{(static_cast<double>(seconds) + static_cast<double>(nanos) / 1000000000.0) * 1000.0};
}

PhaseMetric PhaseMetric::since(std::chrono::steady_clock::time_point start) {
  return between(start, std::chrono::steady_clock::now());
}

}  // namespace stackvet::diagnostics::metrics
