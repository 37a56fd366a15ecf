// SPDX-License-Identifier: MIT
// One emulated USB device on a umockdev testbed, as libusb sees it through
// usbfs: sysfs entry with its cached descriptors, a device node, and the
// usbfs ioctls (URB submit, reap, discard, claim, ...) answered here. What
// travels on the bulk endpoints is left to a BulkFunction (the firmware).
//
// Transfers keep the shape they have on a high-speed bus:
//  - the device reports no packet-size limit, so libusb sends every bulk
//    transfer as one URB and each OUT URB is one transfer for the function;
//  - an IN URB stays pending until a transfer is queued (in_queue.h), so
//    host time-outs and DISCARDURB behave as on hardware;
//  - an IN transfer longer than the URB asking for it either babbles (the
//    URB fails with EOVERFLOW and the rest is lost, as usbfs does) or, with
//    InOverflow::kCarry, the rest is held for the next read (WinUSB's partial
//    reads).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "vscanner/device_identity.h"
#include "vscanner/gobject_ptr.h"
#include "vscanner/in_queue.h"
#include "vscanner/unique_fd.h"

typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace tarn::vscanner {

class Testbed;

class UsbDevice {
 public:
  // Plugs the device into `testbed` (which must outlive it). Null, with a
  // reason in `error`, when umockdev refuses.
  static std::unique_ptr<UsbDevice> Plug(Testbed& testbed, const DeviceIdentity& identity,
                                         BulkFunction& function, std::string* error);
  ~UsbDevice();
  UsbDevice(const UsbDevice&) = delete;
  UsbDevice& operator=(const UsbDevice&) = delete;

  const std::string& devnode() const { return devnode_; }
  const DeviceIdentity& identity() const { return identity_; }

  // Queues IN transfers from outside the ioctl thread (frames the scanner
  // holds before the host opens it). `fill` runs under the device lock.
  template <class Fill>
  void QueueIn(Fill&& fill) {
    std::lock_guard<std::mutex> lock(mu_);
    fill(in_);
    ServiceInLocked();
    UpdatePollLocked();
  }
  size_t QueuedIn();

  // Disconnects: pending URBs end with ESHUTDOWN, later ioctls fail with
  // ENODEV, the sysfs entry goes with a "remove" uevent. Any thread.
  void Unplug();
  bool unplugged();
  // True while a host holds the device open.
  bool has_clients();

  // Handler entry points (static trampolines in the .cpp).
  bool HandleIoctl(UMockdevIoctlClient* client);
  void OnClientConnected(UMockdevIoctlClient* client);
  void OnClientVanished(UMockdevIoctlClient* client);

 private:
  struct Urb {
    UMockdevIoctlClient* client = nullptr;  // borrowed: lives while connected
    GObjectPtr<UMockdevIoctlData> urb;      // local copy of struct usbdevfs_urb
    GObjectPtr<UMockdevIoctlData> buffer;   // local copy of urb->buffer
    // Bulk IN: the bytes for the host until the URB is reaped. The client's
    // buffer is only resolved then, and only `actual` bytes of it: umockdev
    // copies whatever is resolved both ways, and hosts read into buffers of
    // 2 MiB for answers of a few bytes.
    std::vector<uint8_t> in_data;
    uint64_t address = 0;  // the URB's address in the client
    uint8_t type = 0;
    uint8_t endpoint = 0;
    unsigned flags = 0;
    int length = 0;
    int status = 0;
    int actual = 0;
  };
  struct Client {
    std::deque<Urb> pending;  // IN URBs waiting for a transfer
    std::deque<Urb> done;     // completed, not yet reaped
    bool claimed = false;
    bool blocking_reap = false;  // a REAPURB waits for the next completion
  };

  UsbDevice(Testbed& testbed, const DeviceIdentity& identity, BulkFunction& function);
  bool Attach(std::string* error);

  bool HandleIoctlLocked(UMockdevIoctlClient* client, Client& state);
  bool InterfaceIoctl(UMockdevIoctlClient* client, Client& state, unsigned long request,
                      UMockdevIoctlData* arg);
  bool ControlIoctl(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  bool Discard(UMockdevIoctlClient* client, Client& state, UMockdevIoctlData* arg);
  bool ConnInfoEx(UMockdevIoctlClient* client, unsigned long request, UMockdevIoctlData* arg);
  void Submit(UMockdevIoctlClient* client, Client& state, UMockdevIoctlData* arg);
  int Control(const uint8_t* setup, uint8_t* data, int room, int* actual) const;
  bool ReapOne(UMockdevIoctlClient* client, Client& state);
  void Finish(Client& state, Urb urb, int status, int actual);
  void ServiceInLocked();
  void ReleaseHeld();
  void UpdatePollLocked();
  void DisconnectLocked();
  Client& StateOfLocked(UMockdevIoctlClient* client);
  void ForgetClosedClientsLocked();
  void ForgetClient(UMockdevIoctlClient* client);
  void AnnounceRemoval();
  void RemoveFromSysfs();

  Testbed& testbed_;
  const DeviceIdentity identity_;
  BulkFunction& function_;
  int device_number_ = 0;
  std::string devnode_;
  GCharPtr syspath_;
  GCharPtr interface_syspath_;
  GObjectPtr<UMockdevIoctlBase> handler_;
  const UsbDescriptors descriptors_;

  std::mutex mu_;
  std::map<UMockdevIoctlClient*, Client> clients_;  // each held by a reference
  InQueue in_;
  std::vector<std::vector<uint8_t>> spare_in_data_;  // buffers of reaped IN URBs
  bool unplugged_ = false;
  bool unplugging_ = false;  // an unplug fault fired; the remover ends the device
  bool announced_ = false;   // guarded by remove_mu_
  bool removed_ = false;     // guarded by remove_mu_
  std::mutex remove_mu_;
  std::thread remover_;  // sysfs removal asked for from the ioctl thread
  // Releases held-back answers when their time comes.
  std::thread releaser_;
  std::condition_variable release_due_;
  bool stopping_ = false;  // guarded by mu_
  UniqueFd poll_fd_;       // our end of the FIFO behind the device node
  bool poll_ready_ = true;
};

}  // namespace tarn::vscanner
