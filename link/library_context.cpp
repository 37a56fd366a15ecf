// SPDX-License-Identifier: MIT
#include "link/library_context.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "link/device_command.h"
#include "link/device_discovery.h"
#include "link/log.h"
#include "tarn/tarnusb.h"

namespace tarn::link {
namespace {

LibraryContext g_library;
alignas(64) uint8_t g_message_storage[kMessageLead + wire::kMessageBufferSize + kMessageTail];
uint8_t g_stored_challenge[kStoredChallengeSize];

int LibusbHandleEvents(libusb_context* usb, timeval* tv, int* completed) {
  return libusb_handle_events_timeout_completed(usb, tv, completed);
}
std::atomic<EventHandler> g_event_handler{&LibusbHandleEvents};

// Busy, time-out, overflow and interrupted leave the context usable.
bool IsTransientEventError(int e) {
  return e == LIBUSB_ERROR_BUSY || e == LIBUSB_ERROR_TIMEOUT || e == LIBUSB_ERROR_OVERFLOW ||
         e == LIBUSB_ERROR_INTERRUPTED;
}

void ApplyLibusbLevel(libusb_context* usb, int32_t level) {
  libusb_set_option(usb, LIBUSB_OPTION_LOG_LEVEL, std::clamp<int32_t>(level, 0, 4));
}

constexpr uint32_t kServiceJoinMs = 5000;

// libusb's Windows back end ends a thread of its own in libusb_exit, which
// cannot happen while FreeLibrary holds the loader lock: when the host frees
// the library, the context ends on a thread that runs libusb's code alone,
// once the unload is over.
void ExitLibusb(libusb_context* usb) {
  if (!platform::CallAfterUnload("libusb-1.0.dll", "libusb_exit", usb)) libusb_exit(usb);
}

// A set-uid host keeps its caller's environment out.
uint32_t LoadTransferTimeout() {
  const char* text = platform::EnvironmentSetting(kTransferTimeoutVariable);
  if (text == nullptr) return kDefaultTransferTimeoutMs;
  const std::string_view s(text);
  uint32_t ms = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), ms);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) {
    LogMessage(kLogWrn, "%s is not a number of milliseconds; %d ms are used", kTransferTimeoutVariable,
               static_cast<int>(kDefaultTransferTimeoutMs));
    return kDefaultTransferTimeoutMs;
  }
  return ms;
}

// Closes the scanner behind every handle still open. The records stay for
// their TARNUSB_CloseDevice, so that a host that closes late finds a handle
// that answers instead of one that points into the freed libusb context.
// The transfer goes now as well: it holds a reference to libusb's device,
// and where libusb has no hotplug (its Windows back ends) dropping the last
// one reaches into the context.
void CloseOpenDevices(LibraryContext& ctx) {
  for (TarnDevice* device = ctx.open_devices; device != nullptr;) {
    TarnDevice* next = device->next_open;
    TarnUnhookDevice(device);
    device->transfer.reset();
    device->usb_handle.reset();
    device->frame_buf.reset();
    device->packet_buf.reset();
    device->stale.store(true);
    device->next_open = nullptr;
    device = next;
  }
  ctx.open_devices = nullptr;
}

}  // namespace

LibraryContext& Library() { return g_library; }
uint8_t* MessageBuffer() { return g_message_storage + kMessageLead; }
uint8_t* StoredChallenge() { return g_stored_challenge; }

void SetEventHandlerForTesting(EventHandler handler) {
  g_event_handler.store(handler ? handler : &LibusbHandleEvents);
}

void LibUsbServiceThread(LibraryContext* context, libusb_context* usb, uint32_t run) {
  auto current = [&] { return !context->service_stop.load() && context->service_run.load() == run; };
  while (current()) {
    timeval tv{0, 100000};
    int completed = 0;
    const int e = g_event_handler.load()(usb, &tv, &completed);
    if (e < 0) {
      LogMessage(kLogErr, "handle_events() error, erro = %d", e);
      if (!IsTransientEventError(e)) {
        if (context->service_run.load() == run) context->service_failed.store(true);
        return;
      }
    }
  }
}

uint32_t Initialize() {
  LibraryContext& ctx = g_library;
  LogMessage(kLogDbg, "TARNUSB_Initialize -- BEGIN");
  if (ctx.usb_context.load() != nullptr) {
    LogMessage(kLogWrn, "TARNUSB_Initialize() already called");
    return TARNUSB_OK;
  }
  ctx.state.store(LibraryState::Initialising);
  ctx.monitor_lock = platform::CriticalSection::Create();
  ctx.monitor_event = platform::AutoResetEvent::Create(true);
  ctx.monitor_turn = platform::ConditionVariable::Create();
  ctx.monitor_next_ticket = ctx.monitor_serving = 0;
  ctx.monitor_owner = 0xFFFFFFFFu;
  ctx.transfer_timeout_ms.store(LoadTransferTimeout());

  libusb_context* usb = nullptr;
  const int e = libusb_init(&usb);
  if (e != 0) {
    LogMessage(kLogErr, "Unable to initialize libusb");
    Finalize();
    return static_cast<uint32_t>(200 - e);
  }
  ctx.usb_context.store(usb);
  ApplyLibusbLevel(usb, ctx.libusb_log_level.load());

  ctx.service_stop.store(false);
  const uint32_t run = ctx.service_run.fetch_add(1) + 1;
  LibraryContext* pctx = &ctx;
  ctx.service_thread = platform::Thread::Start([pctx, usb, run] { LibUsbServiceThread(pctx, usb, run); });
  if (!ctx.service_thread) {
    LogMessage(kLogErr, "Error creating internal thread");
    Finalize();
    return TARNUSB_E_THREAD;
  }

  platform::SeedRandom(static_cast<uint32_t>(platform::CalendarSeconds()));
  ctx.state.store(LibraryState::Initialised);
  std::memset(g_stored_challenge, 0, sizeof g_stored_challenge);
  LogMessage(kLogDbg, "TARNUSB_Initialize -- END");
  return TARNUSB_OK;
}

void Finalize() {
  LibraryContext& ctx = g_library;
  LogMessage(kLogDbg, "TARNUSB_Finalize -- BEGIN");
  const bool was_uninitialised = ctx.state.load() == LibraryState::Uninitialised;
  ctx.state.store(LibraryState::Finalising);

  CloseOpenDevices(ctx);
  bool thread_ended = true;
  if (ctx.service_thread) {
    ctx.service_stop.store(true);
    thread_ended = ctx.service_thread->JoinFor(kServiceJoinMs);
    if (!thread_ended) LogMessage(kLogErr, "Error terminating internal thread");
    ctx.service_thread.reset();
  }
  if (libusb_context* usb = ctx.usb_context.exchange(nullptr)) {
    // A thread that did not end may still be inside event handling on this
    // context: leave the context to it rather than pull it away.
    if (thread_ended) ExitLibusb(usb);
  }
  if (!was_uninitialised) ctx.monitor_lock.reset();
  ctx.monitor_event.reset();
  ctx.monitor_owner = 0xFFFFFFFFu;
  ctx.monitor_turn.reset();
  ctx.state.store(LibraryState::Uninitialised);
  LogMessage(kLogDbg, "TARNUSB_Finalize -- END");
}

void SetLogLevel(int32_t level, int32_t libusb_level) {
  LibraryContext& ctx = g_library;
  ctx.log_threshold.store(level);
  ctx.libusb_log_level.store(libusb_level);
  if (libusb_context* usb = ctx.usb_context.load()) ApplyLibusbLevel(usb, libusb_level);
}

void SetLogMode(int32_t console, int32_t debug_output) {
  g_library.log_to_console.store(console != 0);
  g_library.log_to_debugger.store(debug_output != 0);
}

}  // namespace tarn::link
