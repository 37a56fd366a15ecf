// The scanner goes to standby before it is closed, exactly as
// TARNUSB_SetStandby puts it there; the link runs this before the close.
#include "commands/capture.h"
#include "link/device_command.h"

namespace tarn::cmd {
namespace {

void StandbyBeforeClose(TarnDevice* device) noexcept {
  try {
    (void)Standby(device);
  } catch (...) {
    // The close goes on whatever the standby request did.
  }
}

const bool registered = [] {
  link::SetCloseStandbyHook(StandbyBeforeClose);
  return true;
}();

}  // namespace
}  // namespace tarn::cmd
