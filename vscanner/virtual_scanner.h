// One virtual scanner: the firmware model behind an emulated USB device.
// The in-process test fixture and the tarn-virtual-scanner launcher both
// plug scanners through this.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vscanner/fault_plan.h"
#include "vscanner/firmware.h"
#include "vscanner/testbed.h"
#include "vscanner/usb_device.h"

namespace tarn::vscanner {

struct ScannerOptions {
  DeviceIdentity identity;
  std::vector<FaultRule> faults;
  std::string trace_file;   // empty: no trace file
  bool keep_trace = false;  // trace lines kept in memory
  bool record_requests = false;
  bool log_faults = false;  // a line on stderr for each fault that fires
};

// Sets one identity field by its option name:
//   vid=HEX pid=HEX manufacturer=TEXT product=TEXT interface=TEXT class=HEX
//   endpoints=HEX/HEX/...  claim-fails=ERRNO release-fails=ERRNO (number or EBUSY, EIO, ...)
//   open-fails=1  config-fails=1  string-fails=manufacturer/product/interface
//   in-overflow=babble|carry
bool SetIdentityOption(std::string_view key, std::string_view value, DeviceIdentity* identity,
                       std::string* error);
// A comma-separated list of key=value as above, e.g. "manufacturer=TARN S.R.L.,endpoints=81/82".
bool ParseIdentity(std::string_view keys, DeviceIdentity* identity, std::string* error);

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
  // Unplugged devices stay until the end: handles the host still holds on
  // them keep getting ENODEV from their handlers.
  std::vector<std::unique_ptr<UsbDevice>> retired_;
};

}  // namespace tarn::vscanner
