// SPDX-License-Identifier: MIT
// Virtual scanners for one test process, the firmware model of each in this
// process. On Linux they are USB devices of a umockdev testbed, which must
// exist before libusb_init lists the devices; on Windows they are plugged
// into the bus of the emulated libusb-1.0.dll through its control interface.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vscanner/scanner_setup.h"
#if defined(_WIN32)
#include "vscanner/win32/attached_scanner.h"
#else
#include "vscanner/virtual_scanner.h"
#endif

namespace tarn::testing {

// One plugged scanner: firmware(), Unplug(), Replug(error), QueueIn(fill)
// and QueuedIn() on either platform.
#if defined(_WIN32)
using RigScanner = vscanner::win32::AttachedScanner;
#else
using RigScanner = vscanner::VirtualScanner;
#endif

// Options for a scanner as tests want it: trace lines and requests kept.
vscanner::ScannerOptions TestScanner();

class ScannerRig {
 public:
  // Null with a reason in `error` when there is no virtual bus in this
  // process (the umockdev preload is missing, the real libusb-1.0.dll was
  // loaded) or it refuses.
  static std::unique_ptr<ScannerRig> Create(std::string* error);
  ~ScannerRig();
  ScannerRig(const ScannerRig&) = delete;
  ScannerRig& operator=(const ScannerRig&) = delete;

  // Replaces the plugged scanners. `scanners` is in the order libusb will
  // list them, the first one found first.
  bool Plug(const std::vector<vscanner::ScannerOptions>& scanners, std::string* error);
  size_t size() const { return scanners_.size(); }
  RigScanner& scanner(size_t i) { return *scanners_.at(i); }

 private:
  ScannerRig() = default;
#if defined(_WIN32)
  const vscanner::win32::BusControl* bus_ = nullptr;
#else
  std::unique_ptr<vscanner::Testbed> testbed_;
#endif
  std::vector<std::unique_ptr<RigScanner>> scanners_;  // in listing order
};

}  // namespace tarn::testing
