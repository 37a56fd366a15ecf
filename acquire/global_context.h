// The process-wide acquisition instance behind the silent functions; its
// output buffer is the last image.
#pragma once

#include "acquire/acquisition_context.h"

namespace tarn::acquire {

AcquisitionContext& GlobalContext();

}  // namespace tarn::acquire
