#include "commands/warp_conversion.h"

#include <cmath>
#include <limits>

namespace tarn::cmd {

float WarpFromDevice(int32_t tenths) {
  float value = static_cast<float>(tenths);
  return value / 10.0f;
}

int32_t WarpToDevice(float pixels) {
  float scaled = pixels * 10.0f;
  double shifted = static_cast<double>(scaled) + 0.5;
  if (std::isnan(shifted)) return 0;
  double truncated = std::trunc(shifted);
  if (truncated >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  if (truncated <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(truncated);
}

}  // namespace tarn::cmd
