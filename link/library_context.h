// SPDX-License-Identifier: MIT
// Process-wide state of the device link: the libusb context, the lifecycle
// state, the service thread, the monitor and the log settings.
//
//   Uninitialised --Initialize--> Initialising --ok--> Initialised
//         ^                            |                    |
//         |                          fails               Finalize
//         +------ Finalising <---------+--------------------+
//
// Device operations (open, close, every command) run only in Initialised.
#pragma once

#include <libusb.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "link/tarn_device.h"
#include "platform/platform.h"
#include "wire/link_codec.h"

namespace tarn::link {

// How long one bulk transfer of an exchange may take. The slowest answer of
// a working scanner is the empty reply to a firmware upload of the largest
// size, which comes once the package is in its flash, a few seconds after
// the request; the largest image reply takes about two seconds per packet
// even at full speed. 30 s stays well clear of both. 0 waits without limit.
inline constexpr uint32_t kDefaultTransferTimeoutMs = 30000;
inline constexpr const char* kTransferTimeoutVariable = "TARN_TRANSFER_TIMEOUT_MS";

enum class LibraryState : int32_t {
  Uninitialised = 0,
  Initialising = 1,
  Initialised = 2,
  Finalising = 3,
};

struct LibraryContext {
  std::atomic<libusb_context*> usb_context{nullptr};
  std::atomic<LibraryState> state{LibraryState::Uninitialised};
  std::atomic<int32_t> libusb_log_level{0};
  std::atomic<bool> service_failed{false};
  std::unique_ptr<platform::Thread> service_thread;
  std::atomic<bool> service_stop{false};
  // Counts service-thread starts; a thread let go by a late finalisation
  // sees a newer run and ends instead of serving the next one.
  std::atomic<uint32_t> service_run{0};
  std::unique_ptr<platform::CriticalSection> monitor_lock;
  std::unique_ptr<platform::AutoResetEvent> monitor_event;
  uint32_t monitor_owner = 0xFFFFFFFFu;  // guarded by monitor_lock
  // Fair entry: each entering thread draws the next ticket and waits on
  // monitor_turn until its ticket is served; guarded by monitor_lock.
  std::unique_ptr<platform::ConditionVariable> monitor_turn;
  uint32_t monitor_next_ticket = 0;
  uint32_t monitor_serving = 0;
  // Devices opened and not yet closed, linked through TarnDevice::next_open;
  // changed under the monitor, and by Finalize while no device operation runs.
  TarnDevice* open_devices = nullptr;
  // Taken from TARN_TRANSFER_TIMEOUT_MS at each initialisation.
  std::atomic<uint32_t> transfer_timeout_ms{kDefaultTransferTimeoutMs};
  std::atomic<int32_t> log_threshold{0};
  std::atomic<bool> log_to_console{false};
  std::atomic<bool> log_to_debugger{true};
};

LibraryContext& Library();

inline bool IsInitialised() { return Library().state.load() == LibraryState::Initialised; }

inline uint32_t TransferTimeoutMs() { return Library().transfer_timeout_ms.load(); }

// The message buffer of layers 1 and 2, guarded by the monitor alone.
uint8_t* MessageBuffer();

// The message buffer lies inside a larger static area, so that every frame
// of a response can be read straight to where its packet's data belongs:
// kMessageLead bytes in front of it take the headers of the first frame,
// kMessageTail bytes behind it the rest of a whole frame read near its end.
inline constexpr uint64_t kMessageLead = 64;
inline constexpr uint64_t kMessageTail = wire::kFrameBufSize;


// Event handling used by the service thread; tests replace it to make the
// thread fail or hang. nullptr restores libusb's.
using EventHandler = int (*)(libusb_context*, timeval*, int*);
void SetEventHandlerForTesting(EventHandler handler);

uint32_t Initialize();
void Finalize();
void SetLogLevel(int32_t level, int32_t libusb_level);
void SetLogMode(int32_t console, int32_t debug_output);

// Body of the service thread: libusb event handling in 100 ms steps.
void LibUsbServiceThread(LibraryContext* context, libusb_context* usb, uint32_t run);

}  // namespace tarn::link
