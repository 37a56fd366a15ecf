// The exported preview acquisition; no exception crosses.
#include "preview/preview_acquire.h"
#include "tarn/tarn.h"

extern "C" TARN_API int TARN_PreviewAcquireFingerprint(void* reserved, int confirm_with_ok, int threshold,
                                                       int timeout_ms, int* score) {
  (void)reserved;
  try {
    return tarn::preview::PreviewAcquireFingerprint(confirm_with_ok, threshold, timeout_ms, score);
  } catch (...) {
    return TARN_E_DIALOG;
  }
}
