#include "link/monitor.h"

#include "link/library_context.h"
#include "link/log.h"
#include "tarn/tarnusb.h"

namespace tarn::link {

namespace {
constexpr uint32_t kNobody = 0xFFFFFFFFu;
}

uint32_t Tarn_MonitorEnter() {
  LibraryContext& ctx = Library();
  if (!IsInitialised()) return TARNUSB_E_STATE;
  for (;;) {
    if (!ctx.monitor_event || !ctx.monitor_lock ||
        ctx.monitor_event->Wait() != platform::WaitResult::kSignalled) {
      LogMessage(kLogDbg, "Wait event failure");
      return TARNUSB_E_STATE;
    }
    platform::CriticalSectionLock lock(*ctx.monitor_lock);
    if (ctx.monitor_owner == kNobody) {
      ctx.monitor_owner = platform::CurrentThreadId();
      break;
    }
  }
  if (!IsInitialised()) {
    Tarn_MonitorLeave();
    return TARNUSB_E_STATE;
  }
  return TARNUSB_OK;
}

void Tarn_MonitorLeave() {
  LibraryContext& ctx = Library();
  if (!ctx.monitor_lock || !ctx.monitor_event) return;
  platform::CriticalSectionLock lock(*ctx.monitor_lock);
  ctx.monitor_owner = kNobody;
  ctx.monitor_event->Signal();
}

}  // namespace tarn::link
