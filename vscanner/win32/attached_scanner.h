// SPDX-License-Identifier: MIT
// A virtual scanner whose firmware model runs in this process, plugged into
// the bus of the emulated libusb-1.0.dll this process loaded, through the
// DLL's control interface (bus_control.h). On Windows it is what
// VirtualScanner on a umockdev testbed is on Linux: the device tests' scanner.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vscanner/firmware.h"
#include "vscanner/in_queue.h"
#include "vscanner/scanner_setup.h"
#include "vscanner/win32/bus_control.h"

namespace tarn::vscanner::win32 {

// The control functions of the loaded emulated libusb-1.0.dll.
struct BusControl {
#define TARN_VSCANNER_POINTER(name) decltype(&::name) name = nullptr;
  TARN_VSCANNER_CONTROL(TARN_VSCANNER_POINTER)
#undef TARN_VSCANNER_POINTER

  // Null, with the reason in `error`, when the libusb-1.0.dll of this
  // process is not the emulated one.
  static const BusControl* Find(std::string* error);
};

class AttachedScanner {
 public:
  // Plugs a scanner with `options` into the bus (last in the listing
  // order). Frames of stale=N rules are queued before this returns.
  static std::unique_ptr<AttachedScanner> Plug(const BusControl& bus, const ScannerOptions& options,
                                               std::string* error);
  // Unplugs the scanner for good.
  ~AttachedScanner();
  AttachedScanner(const AttachedScanner&) = delete;
  AttachedScanner& operator=(const AttachedScanner&) = delete;

  Firmware& firmware() { return firmware_; }
  // Disconnects: pending transfers end with "no device". Any thread.
  void Unplug();
  // Unplugs (if still plugged) and plugs the scanner in again at a new
  // address. The firmware keeps its handlers, faults and trace; a
  // half-received request is dropped.
  bool Replug(std::string* error);
  // Queues IN transfers from outside a transfer; `fill` runs with the bus
  // locked.
  void QueueIn(const std::function<void(InQueue&)>& fill);
  size_t QueuedIn();
  // True while a host holds the device open.
  bool has_clients();

 private:
  explicit AttachedScanner(const BusControl& bus) : bus_(bus) {}
  static int OnBulkOut(void* user, const uint8_t* data, size_t length, tarn_vscanner_in* in);
  static void OnReset(void* user);
  static void OnFill(void* user, tarn_vscanner_in* in);
  // Hands what the firmware queued to the bus, with the times it is due.
  void Deliver(tarn_vscanner_in* in);

  const BusControl& bus_;
  Firmware firmware_;
  // The firmware's answers on their way to the bus; used with the bus
  // locked only. It keeps the pacing of the answers between transfers.
  InQueue staged_;
  std::vector<uint8_t> transfer_;
  uint32_t device_ = 0;
  bool attached_ = false;
};

}  // namespace tarn::vscanner::win32
