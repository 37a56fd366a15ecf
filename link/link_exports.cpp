// C exports of the library frame and of open/close: argument checks, the
// internal call, and no exception across the boundary.
#include <new>

#include "link/device_discovery.h"
#include "link/library_context.h"
#include "link/wire_codec.h"
#include "tarn/tarnusb.h"

using namespace tarn::link;

extern "C" {

TARN_API uint32_t TARNUSB_Initialize(void) {
  try {
    return Initialize();
  } catch (const std::bad_alloc&) {
    return TARNUSB_E_MEMORY;
  } catch (...) {
    return TARNUSB_E_STATE;
  }
}

TARN_API void TARNUSB_Finalize(void) {
  try {
    Finalize();
  } catch (...) {
  }
}

TARN_API void TARNUSB_SetLogLevel(int32_t level, int32_t libusb_level) {
  try {
    SetLogLevel(level, libusb_level);
  } catch (...) {
  }
}

TARN_API void TARNUSB_SetLogMode(int32_t console, int32_t debug_output) {
  try {
    SetLogMode(console, debug_output);
  } catch (...) {
  }
}

TARN_API uint32_t TARNUSB_GetMaxTransferSize(void) { return static_cast<uint32_t>(tarn::wire::kMaxMessageSize); }

TARN_API uint32_t TARNUSB_OpenDevice(TarnDevice** device_out, const uint64_t* selector) {
  if (device_out == nullptr) return TARNUSB_E_ARGUMENT;
  try {
    return OpenDevice(device_out, selector);
  } catch (const std::bad_alloc&) {
    return TARNUSB_E_MEMORY;
  } catch (...) {
    return TARNUSB_E_STATE;
  }
}

TARN_API uint32_t TARNUSB_CloseDevice(TarnDevice* device) {
  try {
    return CloseDevice(device);
  } catch (const std::bad_alloc&) {
    return TARNUSB_E_MEMORY;
  } catch (...) {
    return TARNUSB_E_STATE;
  }
}

}  // extern "C"
