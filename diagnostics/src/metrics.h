// Timing of one phase of a validation run.
#pragma once

#include <chrono>

namespace stackvet::diagnostics::metrics {

struct PhaseMetric {
  double duration_ms = 0.0;

  // Time elapsed on the monotonic clock since `start` (zero if the clock
  // reads earlier), in milliseconds.
  static PhaseMetric since(std::chrono::steady_clock::time_point start);
  // The same for a given "now"; since() reads the clock and calls this.
  static PhaseMetric between(std::chrono::steady_clock::time_point start,
                             std::chrono::steady_clock::time_point now);

  friend bool operator==(const PhaseMetric&, const PhaseMetric&) = default;
};

}  // namespace stackvet::diagnostics::metrics
