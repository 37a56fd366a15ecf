// SPDX-License-Identifier: MIT
// The umockdev testbed that the virtual scanner's USB devices live on: a
// private /sys and /dev tree that libusb sees instead of the real ones when
// libumockdev-preload.so is loaded in its process.
#pragma once

#include <bitset>
#include <memory>
#include <mutex>
#include <string>

#include "vscanner/gobject_ptr.h"

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace tarn::vscanner {

// True when libumockdev-preload is mapped into this process. The library's
// own umockdev_in_mock_environment() cannot tell: it stats "/sys" once and
// caches the answer, which is "no" until a testbed exists.
bool PreloadLoaded();

// Re-executes this program with the preload first in LD_PRELOAD. Returns
// only on failure.
void ReexecWithPreload(char** argv);

class Testbed {
 public:
  // Creates the testbed and points $UMOCKDEV_DIR of this process at it.
  // Null (with a reason in `error`) when umockdev refuses.
  static std::unique_ptr<Testbed> Create(std::string* error);
  Testbed(const Testbed&) = delete;
  Testbed& operator=(const Testbed&) = delete;

  // The value children need in $UMOCKDEV_DIR to see this testbed.
  const std::string& root_dir() const { return root_dir_; }
  UMockdevTestbed* get() const { return testbed_.get(); }

  // USB device numbers on bus 1, handed out as the kernel does: the next
  // free one after the last given, from 2 to 127 (1 is the root hub's),
  // then round again. libusb refuses a device whose number does not fit in
  // a byte, so numbers that only grow would hide the scanner after 254
  // replugs. 0 when every number is taken. A number stays taken until it
  // is given back, when its device is gone from the testbed. Any thread.
  int TakeDeviceNumber();
  void GiveBackDeviceNumber(int number);

  static constexpr int kFirstDeviceNumber = 2;
  static constexpr int kLastDeviceNumber = 127;

 private:
  explicit Testbed(GObjectPtr<UMockdevTestbed> testbed);
  // Dropping the last reference removes the temporary tree.
  GObjectPtr<UMockdevTestbed> testbed_;
  std::string root_dir_;
  std::mutex numbers_mu_;
  std::bitset<kLastDeviceNumber + 1> numbers_taken_;  // guarded by numbers_mu_
  int last_number_ = kFirstDeviceNumber - 1;          // guarded by numbers_mu_
};

}  // namespace tarn::vscanner
