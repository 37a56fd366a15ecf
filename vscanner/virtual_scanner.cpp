// SPDX-License-Identifier: MIT
#include "vscanner/virtual_scanner.h"

namespace tarn::vscanner {

std::unique_ptr<VirtualScanner> VirtualScanner::Plug(Testbed& testbed, const ScannerOptions& options,
                                                     std::string* error) {
  std::unique_ptr<VirtualScanner> scanner(new VirtualScanner(testbed, options.identity));
  Firmware& fw = scanner->firmware_;
  if (!SetUpFirmware(options, &fw, error)) return nullptr;
  scanner->usb_ = UsbDevice::Plug(testbed, options.identity, fw, error);
  if (!scanner->usb_) return nullptr;
  scanner->usb_->QueueIn([&fw](InQueue& in) { fw.QueueStale(in); });
  return scanner;
}

bool VirtualScanner::Replug(std::string* error) {
  usb_->Unplug();
  // A gone device that no host holds open any more has nothing left to
  // answer: its descriptors, queues and device number go.
  std::erase_if(retired_, [](const std::unique_ptr<UsbDevice>& gone) { return !gone->has_clients(); });
  retired_.push_back(std::move(usb_));
  firmware_.ResetLink();
  usb_ = UsbDevice::Plug(testbed_, identity_, firmware_, error);
  if (!usb_) {
    usb_ = std::move(retired_.back());  // keep a (gone) device behind usb()
    retired_.pop_back();
    return false;
  }
  return true;
}

}  // namespace tarn::vscanner
