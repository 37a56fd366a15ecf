// SPDX-License-Identifier: MIT
// One virtual scanner: the firmware model behind an emulated USB device.
// The in-process test fixture and the tarn-virtual-scanner launcher both
// plug scanners through this.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vscanner/firmware.h"
#include "vscanner/scanner_setup.h"
#include "vscanner/testbed.h"
#include "vscanner/usb_device.h"

namespace tarn::vscanner {

class VirtualScanner {
 public:
  // Plugs a scanner into `testbed`, which must outlive it. Frames of
  // stale=N rules are queued before this returns.
  static std::unique_ptr<VirtualScanner> Plug(Testbed& testbed, const ScannerOptions& options,
                                              std::string* error);
  VirtualScanner(const VirtualScanner&) = delete;
  VirtualScanner& operator=(const VirtualScanner&) = delete;

  Firmware& firmware() { return firmware_; }
  UsbDevice& usb() { return *usb_; }
  void Unplug() { usb_->Unplug(); }
  // Queues IN transfers from outside a transfer; `fill` runs under the
  // device lock.
  template <class Fill>
  void QueueIn(Fill&& fill) {
    usb_->QueueIn(std::forward<Fill>(fill));
  }
  size_t QueuedIn() { return usb_->QueuedIn(); }
  // True while a host holds the device open.
  bool has_clients() { return usb_->has_clients(); }
  // Unplugs (if still plugged) and plugs the scanner in again, at a new
  // device address. The firmware keeps its handlers, faults and trace; a
  // half-received request is dropped.
  bool Replug(std::string* error);

 private:
  VirtualScanner(Testbed& testbed, const DeviceIdentity& identity) : testbed_(testbed), identity_(identity) {}
  Testbed& testbed_;
  const DeviceIdentity identity_;
  Firmware firmware_;  // outlives the devices that call into it
  std::unique_ptr<UsbDevice> usb_;
  // Unplugged devices that a host still holds open: its handles keep
  // getting ENODEV from their handlers. Each replug lets go of those that
  // are closed.
  std::vector<std::unique_ptr<UsbDevice>> retired_;
};

}  // namespace tarn::vscanner
