// Reducing a list of confidence scores to one value.
#pragma once

#include <optional>
#include <vector>

namespace vellith {

// The q-quantile (0..1) of the present scores, linearly interpolated; none when no score is
// present. A q outside 0..1 is clamped so no index past the scores is read.
std::optional<double> confidence_percentile(const std::vector<std::optional<double>>& scores, double q);

}  // namespace vellith
