// SPDX-License-Identifier: MIT
#include "tests/support/scanner_rig.h"

#if !defined(_WIN32)
#include <sys/prctl.h>
#endif

namespace tarn::testing {

vscanner::ScannerOptions TestScanner() {
  vscanner::ScannerOptions options;
  options.keep_trace = true;
  options.record_requests = true;
  return options;
}

ScannerRig::~ScannerRig() { scanners_.clear(); }

#if defined(_WIN32)

std::unique_ptr<ScannerRig> ScannerRig::Create(std::string* error) {
  const vscanner::win32::BusControl* bus = vscanner::win32::BusControl::Find(error);
  if (bus == nullptr) return nullptr;
  std::unique_ptr<ScannerRig> rig(new ScannerRig());
  rig->bus_ = bus;
  return rig;
}

bool ScannerRig::Plug(const std::vector<vscanner::ScannerOptions>& scanners, std::string* error) {
  scanners_.clear();
  // The bus lists its devices in the order they were attached.
  for (const vscanner::ScannerOptions& options : scanners) {
    scanners_.push_back(vscanner::win32::AttachedScanner::Plug(*bus_, options, error));
    if (!scanners_.back()) {
      scanners_.clear();
      return false;
    }
  }
  return true;
}

#else

std::unique_ptr<ScannerRig> ScannerRig::Create(std::string* error) {
  if (!vscanner::PreloadLoaded()) {
    *error =
        "libumockdev-preload.so is not loaded in this process, so libusb would see the real USB bus. "
        "Run device tests through ctest (which sets LD_PRELOAD=libumockdev-preload.so.0) or with "
        "LD_PRELOAD=libumockdev-preload.so.0 in the environment.";
    return nullptr;
  }
  // The preload sleeps for zero time on every ioctl: without a small timer
  // slack each one costs 50 us. Threads started later (libusb's) inherit it.
  prctl(PR_SET_TIMERSLACK, 1UL);
  std::unique_ptr<ScannerRig> rig(new ScannerRig());
  rig->testbed_ = vscanner::Testbed::Create(error);
  if (!rig->testbed_) return nullptr;
  return rig;
}

bool ScannerRig::Plug(const std::vector<vscanner::ScannerOptions>& scanners, std::string* error) {
  scanners_.clear();
  scanners_.resize(scanners.size());
  // libusb lists the device plugged last first, so they are plugged in reverse.
  for (size_t i = scanners.size(); i-- > 0;) {
    scanners_[i] = vscanner::VirtualScanner::Plug(*testbed_, scanners[i], error);
    if (!scanners_[i]) {
      scanners_.clear();
      return false;
    }
  }
  return true;
}

#endif

}  // namespace tarn::testing
