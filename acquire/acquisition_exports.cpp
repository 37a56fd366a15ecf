// The exported acquisition functions: the process-wide instance, and no
// exception across the boundary (an allocation failure is a failure like any).
#include "acquire/acquisition_api.h"
#include "acquire/global_context.h"
#include "tarn/tarn.h"

using tarn::acquire::GlobalContext;

namespace {

template <typename Body>
int Guarded(int on_exception, Body body) noexcept {
  try {
    return body();
  } catch (...) {
    return on_exception;
  }
}

}  // namespace

extern "C" {

TARN_API int TARN_DetectScannerCaps(int* caps_1, int* caps_2, int* caps_3) {
  return Guarded(TARN_E_PROBE,
                 [&] { return tarn::acquire::DetectScannerCaps(GlobalContext(), caps_1, caps_2, caps_3); });
}

TARN_API int TARN_StartAutodetect(void) {
  return Guarded(TARN_E_FAILURE, [] { return tarn::acquire::StartAutodetect(GlobalContext()); });
}

TARN_API int TARN_DetectFingerprint(int* presence_percent) {
  return Guarded(TARN_E_FAILURE,
                 [&] { return tarn::acquire::DetectFingerprint(GlobalContext(), presence_percent); });
}

TARN_API int TARN_SilentAcquireFingerprint(int threshold, int timeout_ms, int* score) {
  return Guarded(TARN_E_FAILURE, [&] {
    return tarn::acquire::SilentAcquireFingerprint(GlobalContext(), threshold, timeout_ms, score);
  });
}

TARN_API int TARN_StopScannerAcquisition(void) {
  return Guarded(TARN_OK, [] { return tarn::acquire::StopScannerAcquisition(GlobalContext()); });
}

TARN_API int TARN_GetFingerprintImage(unsigned char* buffer, int capacity, int* width, int* height) {
  return Guarded(TARN_E_NO_IMAGE, [&] {
    return tarn::acquire::GetFingerprintImage(GlobalContext(), buffer, capacity, width, height);
  });
}

}  // extern "C"
