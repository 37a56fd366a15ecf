// The scanner keeps its calibration corners in tenths of a pixel; the host
// sees them as float pixels. These steps are defined to the bit.
#pragma once

#include <cstdint>

namespace tarn::cmd {

// To single precision, then divided by 10 in single precision.
float WarpFromDevice(int32_t tenths);

// Times 10 in single precision, widened and plus 0.5 in double, truncated
// toward zero (so negatives are not rounded to nearest: -1.26 gives -12).
// Values beyond the i32 range saturate and NaN gives 0, which the bare cast
// would leave undefined.
int32_t WarpToDevice(float pixels);

}  // namespace tarn::cmd
