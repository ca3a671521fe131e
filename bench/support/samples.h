#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <vector>

namespace ml::bench {

using Clock = std::chrono::steady_clock;

inline double microsecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Durations (or any figures) of one kind, summarised by percentiles: on a shared machine a mean
// is dragged around by the few rounds that lost the processor.
class Samples {
 public:
  void add(double value) { values_.push_back(value); }
  std::size_t size() const { return values_.size(); }

  // Nearest-rank percentile, `fraction` in (0, 1]; zero when there are no samples.
  double percentile(double fraction) const {
    if (values_.empty()) return 0;
    std::vector<double> sorted = values_;
    std::sort(sorted.begin(), sorted.end());
    const auto rank =
        static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
  }

  double median() const { return percentile(0.5); }
  double p99() const { return percentile(0.99); }

 private:
  std::vector<double> values_;
};

}  // namespace ml::bench
