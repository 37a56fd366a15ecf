// SPDX-License-Identifier: MIT
// Test fixture for everything that talks to the scanner: plugs virtual
// scanners before the test body (so before its libusb_init) and unplugs
// them after it. Fails the test when there is no virtual bus (the umockdev
// preload is missing on Linux, the real libusb-1.0.dll was loaded on
// Windows); a device test never skips.
//
//   class OpenTest : public tarn::testing::VirtualScannerTest {};
//   TEST_F(OpenTest, ...) {
//     AddFault("cmd=5:busy=3");
//     ... libusb_init / TARNUSB_Initialize, exchange ...
//     EXPECT_THAT(TraceLines(), ...);
//   }
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/scanner_rig.h"

namespace tarn::testing {

class VirtualScannerTest : public ::testing::Test {
 protected:
  // The scanners SetUp plugs, in libusb's listing order. Default: one.
  virtual std::vector<vscanner::ScannerOptions> Scanners() const { return {TestScanner()}; }

  // The scanners stay plugged until the fixture is destroyed, after the
  // test's own members: close libusb handles (or finalise the library)
  // before that, since a handle of a scanner that is gone waits for ever.
  ~VirtualScannerTest() override;
  void SetUp() override;

  // A test scanner with these rules from the start (stale=N needs that).
  static vscanner::ScannerOptions ScannerWithFaults(const std::vector<std::string>& rules);

  // Replaces the scanners; only before the test's libusb_init.
  void PlugScanners(const std::vector<vscanner::ScannerOptions>& scanners);

  RigScanner& scanner(size_t i = 0) { return rig_->scanner(i); }
  vscanner::Firmware& firmware(size_t i = 0) { return scanner(i).firmware(); }

  // Adds a rule in the launcher's --fault grammar; a bad rule fails the test.
  void AddFault(std::string_view rule, size_t i = 0);
  std::vector<std::string> TraceLines(size_t i = 0) { return firmware(i).trace().Lines(); }
  bool WaitForTraceLines(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5),
                         size_t i = 0) {
    return firmware(i).trace().WaitForLines(count, timeout);
  }
  std::vector<vscanner::RecordedRequest> Requests(size_t i = 0) { return firmware(i).Requests(); }
  std::vector<std::string> Rejections(size_t i = 0) { return firmware(i).Rejections(); }

  // Queues these bytes as IN transfers of scanner i, one per element, after
  // whatever it already holds for the host.
  void QueueInTransfers(const std::vector<std::vector<uint8_t>>& transfers, size_t i = 0);

  // Entries of a folder ("." and ".." left out), -1 if it cannot be read;
  // the descriptors this process holds, the testbed's and libusb's among them
  // (Linux: wine counts no handles of a process).
  static int EntriesOf(const std::string& folder);
#if !defined(_WIN32)
  static int OpenDescriptors() { return EntriesOf("/proc/self/fd"); }
#endif

  // Waits (5 s at most) until no host holds scanner i open: the testbed
  // learns of a close only after the host's descriptor is gone.
  bool WaitUntilClosedByHost(size_t i = 0);

  void Unplug(size_t i = 0) { scanner(i).Unplug(); }
  // Plugs scanner i in again (unplugging it first if needed) at a new
  // address; a libusb context finds it through its hotplug events.
  void Replug(size_t i = 0);
  // Unplugs from another thread once the trace holds `lines` lines and the
  // host has read every frame queued for it: ends a read that would
  // otherwise wait for ever (a packet count that never completes, a drop).
  void UnplugOnceAnswered(size_t lines, size_t i = 0);

 private:
  std::unique_ptr<ScannerRig> rig_;
  std::vector<std::thread> helpers_;
};

}  // namespace tarn::testing
