// SPDX-License-Identifier: MIT
#include "vscanner/usb_device.h"

#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "vscanner/testbed.h"

namespace tarn::vscanner {
namespace {

// High speed, no packet-size limit (one URB per transfer), scatter-gather,
// reap after disconnect. No MMAP: libusb would then split large transfers.
constexpr uint32_t kCapabilities = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                   USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_BULK_SCATTER_GATHER |
                                   USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
static_assert(kCapabilities == 0x1F);

bool IsConninfoEx(unsigned long request) {
  return _IOC_TYPE(request) == 'U' && _IOC_NR(request) == 32 && _IOC_DIR(request) == _IOC_READ;
}

// Resolves `size` bytes at `offset` of `data` (a pointer in the client).
GObjectPtr<UMockdevIoctlData> Resolve(UMockdevIoctlData* data, size_t offset, size_t size) {
  GError* error = nullptr;
  GObjectPtr<UMockdevIoctlData> resolved(umockdev_ioctl_data_resolve(data, offset, size, &error));
  if (error != nullptr) {
    std::fprintf(stderr, "tarn-virtual-scanner: cannot read client memory: %s\n", error->message);
    g_error_free(error);
  }
  return resolved;
}

template <class T>
T* As(UMockdevIoctlData* data) {
  return reinterpret_cast<T*>(data->data);
}

gboolean OnHandleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer device) {
  return static_cast<UsbDevice*>(device)->HandleIoctl(client) ? TRUE : FALSE;
}
void OnClientConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer device) {
  static_cast<UsbDevice*>(device)->OnClientConnected(client);
}
void OnClientVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer device) {
  static_cast<UsbDevice*>(device)->OnClientVanished(client);
}

}  // namespace

// ---- UsbDevice -----------------------------------------------------------

UsbDevice::UsbDevice(Testbed& testbed, const DeviceIdentity& identity, BulkFunction& function)
    : testbed_(testbed), identity_(identity), function_(function), descriptors_(identity) {}

std::unique_ptr<UsbDevice> UsbDevice::Plug(Testbed& testbed, const DeviceIdentity& identity,
                                           BulkFunction& function, std::string* error) {
  std::unique_ptr<UsbDevice> device(new UsbDevice(testbed, identity, function));
  if (!device->Attach(error)) return nullptr;
  return device;
}

bool UsbDevice::Attach(std::string* error) {
  device_number_ = testbed_.TakeDeviceNumber();
  if (device_number_ == 0) {
    if (error) *error = "every device number of bus 1 is taken";
    return false;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "/dev/bus/usb/001/%03d", device_number_);
  devnode_ = buf;
  const std::string port = std::to_string(device_number_ - 1);
  const std::string name = "1-" + port;
  // Text attributes end in a newline like the kernel's; libusb warns otherwise.
  auto line = [](const std::string& s) { return s + "\n"; };
  char vid[8], pid[8], product_env[32];
  std::snprintf(vid, sizeof vid, "%04x", identity_.vendor_id);
  std::snprintf(pid, sizeof pid, "%04x", identity_.product_id);
  std::snprintf(product_env, sizeof product_env, "%x/%x/100", identity_.vendor_id, identity_.product_id);
  const std::string devnum = std::to_string(device_number_);
  const std::string minor = std::to_string(device_number_ - 1);
  const std::string dev = "189:" + minor;
  char devnum3[8];
  std::snprintf(devnum3, sizeof devnum3, "%03d", device_number_);

  // The node and its ioctl handler come first: a host that lists the bus
  // while the device is being added must not find it in sysfs with a node
  // that has no handler yet (the preload ends the process then). The node
  // must exist or open() falls through to the real /dev. A FIFO lets its
  // poll state follow "a URB can be reaped", so libusb waits in poll()
  // instead of spinning: full (not writable) means nothing to reap.
  const std::string node = testbed_.root_dir() + devnode_;
  GCharPtr dir(g_path_get_dirname(node.c_str()));
  g_mkdir_with_parents(dir.get(), 0755);
  if (identity_.open_fails) {
    // A directory where the node should be: open(O_RDWR) fails with EISDIR.
    g_mkdir_with_parents(node.c_str(), 0755);
  } else if (mkfifo(node.c_str(), 0666) != 0) {
    if (error) *error = "mkfifo " + node + ": " + std::strerror(errno);
    return false;
  }
  if (!identity_.open_fails) {
    poll_fd_ = UniqueFd(open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!poll_fd_) {
      if (error) *error = "open " + node + ": " + std::strerror(errno);
      return false;
    }
    fcntl(poll_fd_.get(), F_SETPIPE_SZ, 4096);  // one page: one write fills it
    UpdatePollLocked();                         // nothing to reap yet
  }

  handler_.reset(umockdev_ioctl_base_new());
  g_signal_connect(handler_.get(), "handle-ioctl", G_CALLBACK(OnHandleIoctl), this);
  g_signal_connect(handler_.get(), "client-connected", G_CALLBACK(vscanner::OnClientConnected), this);
  g_signal_connect(handler_.get(), "client-vanished", G_CALLBACK(vscanner::OnClientVanished), this);
  GError* gerror = nullptr;
  if (!umockdev_testbed_attach_ioctl(testbed_.get(), devnode_.c_str(), handler_.get(), &gerror)) {
    if (error) *error = std::string("umockdev_testbed_attach_ioctl: ") + gerror->message;
    g_error_free(gerror);
    g_signal_handlers_disconnect_by_data(handler_.get(), this);
    handler_.reset();
    return false;
  }
  syspath_.reset(umockdev_testbed_add_device(
      testbed_.get(), "usb", name.c_str(), nullptr,
      // sysfs attributes
      "busnum", "1\n", "devnum", line(devnum).c_str(), "speed",
      identity_.speed == UsbSpeed::kFull ? "12\n" : "480\n", "dev", line(dev).c_str(), "devpath",
      line(port).c_str(), "bConfigurationValue", "1\n", "bNumConfigurations", "1\n", "bNumInterfaces", " 1\n",
      "bDeviceClass", "00\n", "bDeviceSubClass", "00\n", "bDeviceProtocol", "00\n", "bMaxPacketSize0", "64\n",
      "idVendor", line(vid).c_str(), "idProduct", line(pid).c_str(), "bcdDevice", "0100\n", "version",
      " 2.00\n", "manufacturer", line(identity_.manufacturer).c_str(), "product",
      line(identity_.product).c_str(), "maxchild", "0\n", nullptr,
      // udev properties
      "DEVNAME", devnode_.c_str(), "DEVTYPE", "usb_device", "DRIVER", "usb", "PRODUCT", product_env, "TYPE",
      "0/0/0", "BUSNUM", "001", "DEVNUM", devnum3, "MAJOR", "189", "MINOR", minor.c_str(), "ID_VENDOR_ID",
      vid, "ID_MODEL_ID", pid, nullptr));
  if (!syspath_) {
    if (error) *error = "umockdev_testbed_add_device failed for " + name;
    return false;
  }
  // libusb takes the device and configuration descriptors from this file.
  std::vector<uint8_t> descriptors = descriptors_.device;
  descriptors.insert(descriptors.end(), descriptors_.listed_config.begin(), descriptors_.listed_config.end());
  umockdev_testbed_set_attribute_binary(testbed_.get(), syspath_.get(), "descriptors", descriptors.data(),
                                        static_cast<gint>(descriptors.size()));
  char klass[8], endpoints[8];
  std::snprintf(klass, sizeof klass, "%02x\n", identity_.interface_class);
  std::snprintf(endpoints, sizeof endpoints, "%02zx\n", identity_.endpoints.size());
  const std::string interface_env = std::to_string(identity_.interface_class) + "/0/0";
  interface_syspath_.reset(umockdev_testbed_add_device(
      testbed_.get(), "usb", (name + ":1.0").c_str(), syspath_.get(), "bInterfaceNumber", "00\n",
      "bAlternateSetting", " 0\n", "bNumEndpoints", endpoints, "bInterfaceClass", klass, "bInterfaceSubClass",
      "00\n", "bInterfaceProtocol", "00\n", "interface", line(identity_.interface_name).c_str(), nullptr,
      "DEVTYPE", "usb_interface", "INTERFACE", interface_env.c_str(), "PRODUCT", product_env, "TYPE", "0/0/0",
      nullptr));
  if (!interface_syspath_) {
    if (error) *error = "umockdev_testbed_add_device failed for the interface of " + name;
    return false;
  }

  // add_device announced the device before its descriptors existed; a
  // libusb that is already running takes this announcement.
  umockdev_testbed_uevent(testbed_.get(), syspath_.get(), "add");
  return true;
}

UsbDevice::~UsbDevice() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  release_due_.notify_all();
  if (releaser_.joinable()) releaser_.join();
  if (remover_.joinable()) remover_.join();
  // Out of sysfs first: a device left there without its handler would hang
  // whoever opens it. Removing the device does not end its ioctl listener
  // (a socket and its descriptor here, a socket file in the testbed), so
  // the handler is detached even after an unplug.
  if (syspath_) RemoveFromSysfs();
  if (handler_) {
    g_signal_handlers_disconnect_by_data(handler_.get(), this);
    GError* error = nullptr;
    umockdev_testbed_detach_ioctl(testbed_.get(), devnode_.c_str(), &error);
    if (error != nullptr) g_error_free(error);
  }
  testbed_.GiveBackDeviceNumber(device_number_);
  // Waits for a handler call that was already running.
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& [client, state] : clients_) ForgetClient(client);
  clients_.clear();
}

bool UsbDevice::has_clients() {
  std::lock_guard<std::mutex> lock(mu_);
  ForgetClosedClientsLocked();
  return !clients_.empty();
}

size_t UsbDevice::QueuedIn() {
  std::lock_guard<std::mutex> lock(mu_);
  return in_.size();
}

bool UsbDevice::unplugged() {
  std::lock_guard<std::mutex> lock(mu_);
  return unplugged_;
}

void UsbDevice::Unplug() {
  AnnounceRemoval();
  {
    std::lock_guard<std::mutex> lock(mu_);
    DisconnectLocked();
    UpdatePollLocked();
  }
  RemoveFromSysfs();
}

void UsbDevice::DisconnectLocked() {
  if (unplugged_) return;
  unplugged_ = true;
  in_.Clear();
  for (auto& [client, state] : clients_) {
    while (!state.pending.empty()) {
      Urb urb = std::move(state.pending.front());
      state.pending.pop_front();
      Finish(state, std::move(urb), -ESHUTDOWN, 0);
    }
  }
}

// The "remove" uevent goes out before the host's transfers fail. A host that
// ends its libusb on the failure closes its udev monitor, and umockdev aborts
// the whole process when a uevent meets a monitor socket that is closing
// (ECONNREFUSED on its sendmsg).
void UsbDevice::AnnounceRemoval() {
  std::lock_guard<std::mutex> lock(remove_mu_);
  if (announced_) return;
  announced_ = true;
  umockdev_testbed_uevent(testbed_.get(), syspath_.get(), "remove");
}

// Leaves nothing of the device behind, so that its device number can be
// plugged again: the interface first (removing the device would leave the
// interface's bus and class links), and the /sys/dev link, which umockdev
// leaves behind.
void UsbDevice::RemoveFromSysfs() {
  AnnounceRemoval();
  std::lock_guard<std::mutex> lock(remove_mu_);
  if (removed_) return;
  removed_ = true;
  if (interface_syspath_) umockdev_testbed_remove_device(testbed_.get(), interface_syspath_.get());
  umockdev_testbed_remove_device(testbed_.get(), syspath_.get());
  const std::string dev_link =
      testbed_.root_dir() + "/sys/dev/char/189:" + std::to_string(device_number_ - 1);
  ::unlink(dev_link.c_str());
}

// umockdev 0.17 never emits "client-vanished": a host that closes the
// device only leaves a client whose "connected" property reads false (and
// no notification of it). Closed clients are therefore let go of when a new
// one comes and when someone asks whether the device is still held. Each
// client is held by a reference until then, so that a new one cannot come
// at the address of a closed one and inherit its state.
void UsbDevice::OnClientConnected(UMockdevIoctlClient* client) {
  std::lock_guard<std::mutex> lock(mu_);
  ForgetClosedClientsLocked();
  StateOfLocked(client);
}

UsbDevice::Client& UsbDevice::StateOfLocked(UMockdevIoctlClient* client) {
  const auto [it, added] = clients_.try_emplace(client);
  if (added) g_object_ref(client);
  return it->second;
}

void UsbDevice::ForgetClosedClientsLocked() {
  for (auto it = clients_.begin(); it != clients_.end();) {
    if (umockdev_ioctl_client_get_connected(it->first)) {
      ++it;
      continue;
    }
    ForgetClient(it->first);
    it = clients_.erase(it);
  }
  UpdatePollLocked();
}

void UsbDevice::OnClientVanished(UMockdevIoctlClient* client) {
  std::lock_guard<std::mutex> lock(mu_);
  if (clients_.erase(client) == 0) return;
  ForgetClient(client);
  UpdatePollLocked();
}

void UsbDevice::ForgetClient(UMockdevIoctlClient* client) { g_object_unref(client); }

bool UsbDevice::HandleIoctl(UMockdevIoctlClient* client) {
  std::lock_guard<std::mutex> lock(mu_);
  const bool handled = HandleIoctlLocked(client, StateOfLocked(client));
  UpdatePollLocked();
  return handled;
}

void UsbDevice::UpdatePollLocked() {
  if (!poll_fd_) return;
  bool ready = false;
  for (const auto& [client, state] : clients_) ready = ready || !state.done.empty();
  if (ready == poll_ready_) return;
  static char page[4096];
  if (ready) {
    while (read(poll_fd_.get(), page, sizeof page) > 0) {
    }
  } else if (write(poll_fd_.get(), page, sizeof page) < 0) {
    std::fprintf(stderr, "tarn-virtual-scanner: poll FIFO: %s\n", std::strerror(errno));
  }
  poll_ready_ = ready;
}

void UsbDevice::Finish(Client& state, Urb urb, int status, int actual) {
  urb.status = status;
  urb.actual = actual;
  UMockdevIoctlClient* client = urb.client;
  state.done.push_back(std::move(urb));
  if (state.blocking_reap) {
    state.blocking_reap = false;
    ReapOne(client, state);
  }
}

bool UsbDevice::ReapOne(UMockdevIoctlClient* client, Client& state) {
  if (state.done.empty()) return false;
  Urb urb = std::move(state.done.front());
  state.done.pop_front();
  auto* kernel_urb = As<usbdevfs_urb>(urb.urb.get());
  kernel_urb->status = urb.status;
  kernel_urb->actual_length = urb.actual;
  if (urb.actual > 0 && !urb.in_data.empty()) {
    // Inside the client's REAP ioctl, so its memory can be reached.
    urb.buffer = Resolve(urb.urb.get(), offsetof(usbdevfs_urb, buffer), static_cast<size_t>(urb.actual));
    if (urb.buffer) {
      std::memcpy(urb.buffer->data, urb.in_data.data(), static_cast<size_t>(urb.actual));
    } else {
      kernel_urb->status = -EFAULT;
    }
  }
  // The argument is the client's "void**"; point it at the reaped URB.
  GObjectPtr<UMockdevIoctlData> slot = Resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(void*));
  if (!slot) {
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return true;
  }
  umockdev_ioctl_data_set_ptr(slot.get(), 0, urb.urb.get());
  umockdev_ioctl_client_complete(client, 0, 0);  // writes back the pointer, the URB and its buffer
  if (urb.in_data.capacity() > 0) spare_in_data_.push_back(std::move(urb.in_data));
  return true;
}

void UsbDevice::ReleaseHeld() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    InQueue::Clock::time_point at{};
    if (in_.empty() || in_.FrontReady(InQueue::Clock::now(), &at)) {
      release_due_.wait(lock);
    } else {
      release_due_.wait_until(lock, at);
    }
    ServiceInLocked();
    UpdatePollLocked();
  }
}

void UsbDevice::ServiceInLocked() {
  if (unplugging_) return;
  InQueue::Clock::time_point held_until{};
  if (!in_.empty() && !in_.FrontReady(InQueue::Clock::now(), &held_until)) {
    if (!releaser_.joinable()) releaser_ = std::thread([this] { ReleaseHeld(); });
    release_due_.notify_all();  // the releaser sleeps until then
    return;
  }
  for (auto& [client, state] : clients_) {
    while (!state.pending.empty() && !in_.empty() && in_.FrontReady(InQueue::Clock::now(), &held_until)) {
      Urb urb = std::move(state.pending.front());
      state.pending.pop_front();
      size_t rest = 0;
      const size_t room = static_cast<size_t>(urb.length);
      const size_t n = in_.TakeInto(&urb.in_data, room, &rest);
      int status = 0;
      if (rest > 0 && identity_.in_overflow == InOverflow::kBabble) {
        in_.DropFront();
        status = -EOVERFLOW;
      } else if (n < room && (urb.flags & USBDEVFS_URB_SHORT_NOT_OK)) {
        status = -EREMOTEIO;
      }
      Finish(state, std::move(urb), status, static_cast<int>(n));
    }
  }
}

int UsbDevice::Control(const uint8_t* setup, uint8_t* data, int room, int* actual) const {
  return AnswerControl(identity_, descriptors_, setup, data, room, actual) == ControlOutcome::kDone ? 0
                                                                                                    : -EPIPE;
}

void UsbDevice::Submit(UMockdevIoctlClient* client, Client& state, UMockdevIoctlData* arg) {
  auto fail = [client](int error) { umockdev_ioctl_client_complete(client, -1, error); };
  Urb urb;
  urb.client = client;
  urb.urb = Resolve(arg, 0, sizeof(usbdevfs_urb));
  if (!urb.urb) return fail(EFAULT);
  const auto* kernel_urb = As<usbdevfs_urb>(urb.urb.get());
  urb.address = urb.urb->client_addr;
  urb.type = kernel_urb->type;
  urb.endpoint = kernel_urb->endpoint;
  urb.flags = kernel_urb->flags;
  urb.length = kernel_urb->buffer_length;

  const bool control = urb.type == USBDEVFS_URB_TYPE_CONTROL && urb.endpoint == 0;
  const bool bulk = urb.type == USBDEVFS_URB_TYPE_BULK &&
                    std::find(identity_.endpoints.begin(), identity_.endpoints.end(), urb.endpoint) !=
                        identity_.endpoints.end();
  if (!control && !bulk) return fail(ENOENT);
  if (urb.length < 0 || (control && urb.length < 8)) return fail(EINVAL);
  const bool bulk_in = bulk && (urb.endpoint & USB_DIR_IN) != 0;
  if (urb.length > 0 && !bulk_in) {
    urb.buffer = Resolve(urb.urb.get(), offsetof(usbdevfs_urb, buffer), static_cast<size_t>(urb.length));
    if (!urb.buffer) return fail(EFAULT);
  }
  if (bulk_in && !spare_in_data_.empty()) {
    urb.in_data = std::move(spare_in_data_.back());
    spare_in_data_.pop_back();
  }
  umockdev_ioctl_client_complete(client, 0, 0);

  if (control) {
    int actual = 0;
    const int status = Control(urb.buffer->data, urb.buffer->data + 8, urb.length - 8, &actual);
    Finish(state, std::move(urb), status, actual);
    return;
  }
  if (bulk_in) {
    state.pending.push_back(std::move(urb));
    ServiceInLocked();
    return;
  }
  const std::span<const uint8_t> transfer(urb.buffer ? urb.buffer->data : nullptr,
                                          static_cast<size_t>(urb.length));
  const BulkFunction::Next next = function_.OnBulkOut(transfer, in_);
  Finish(state, std::move(urb), 0, static_cast<int>(transfer.size()));
  if (next == BulkFunction::Next::kUnplug) {
    // umockdev must not be re-entered from its own ioctl thread. Until the
    // remover has announced the removal, IN transfers wait unanswered.
    unplugging_ = true;
    if (!remover_.joinable()) remover_ = std::thread([this] { Unplug(); });
    return;
  }
  ServiceInLocked();
}

namespace {

bool Reply(UMockdevIoctlClient* client, long result, int error) {
  umockdev_ioctl_client_complete(client, result, error);
  return true;
}

}  // namespace

bool UsbDevice::HandleIoctlLocked(UMockdevIoctlClient* client, Client& state) {
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);

  if (unplugged_) {
    // Completed URBs can still be reaped after a disconnect; nothing else works.
    if ((request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB) && ReapOne(client, state))
      return true;
    return Reply(client, -1, ENODEV);
  }

  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      auto caps = Resolve(arg, 0, sizeof(uint32_t));
      if (!caps) return Reply(client, -1, EFAULT);
      *As<uint32_t>(caps.get()) = kCapabilities;
      return Reply(client, 0, 0);
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_DISCONNECT_CLAIM:
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
      return InterfaceIoctl(client, state, request, arg);
    case USBDEVFS_GETDRIVER:
    case USBDEVFS_IOCTL:
      return Reply(client, -1, ENODATA);  // no kernel driver is bound
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
    case USBDEVFS_RESET:
    case USBDEVFS_DROP_PRIVILEGES:
    case USBDEVFS_ALLOW_SUSPEND:
    case USBDEVFS_FORBID_SUSPEND:
      return Reply(client, 0, 0);
    case USBDEVFS_GET_SPEED:
      return Reply(client, identity_.speed == UsbSpeed::kFull ? USB_SPEED_FULL : USB_SPEED_HIGH, 0);
    case USBDEVFS_CONNECTINFO: {
      auto info = Resolve(arg, 0, sizeof(usbdevfs_connectinfo));
      if (!info) return Reply(client, -1, EFAULT);
      As<usbdevfs_connectinfo>(info.get())->devnum = static_cast<unsigned>(device_number_);
      As<usbdevfs_connectinfo>(info.get())->slow = 0;
      return Reply(client, 0, 0);
    }
    case USBDEVFS_CONTROL:
      return ControlIoctl(client, arg);
    case USBDEVFS_SUBMITURB:
      Submit(client, state, arg);
      return true;
    case USBDEVFS_DISCARDURB:
      return Discard(client, state, arg);
    case USBDEVFS_REAPURBNDELAY:
      return ReapOne(client, state) ? true : Reply(client, -1, EAGAIN);
    case USBDEVFS_REAPURB:
      if (ReapOne(client, state)) return true;
      state.blocking_reap = true;
      return true;
    default:
      break;
  }
  if (IsConninfoEx(request)) return ConnInfoEx(client, request, arg);
  return Reply(client, -1, ENOTTY);
}

// Claim, release, alternate setting and configuration: one interface with
// one setting, in configuration 1, claimed by one client at a time.
bool UsbDevice::InterfaceIoctl(UMockdevIoctlClient* client, Client& state, unsigned long request,
                               UMockdevIoctlData* arg) {
  switch (request) {
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE: {
      auto number = Resolve(arg, 0, sizeof(uint32_t));
      if (!number) return Reply(client, -1, EFAULT);
      if (*As<uint32_t>(number.get()) != 0) return Reply(client, -1, ENOENT);
      if (request == USBDEVFS_RELEASEINTERFACE) {
        if (!state.claimed) return Reply(client, -1, EINVAL);
        state.claimed = false;
        return identity_.release_errno != 0 ? Reply(client, -1, identity_.release_errno)
                                            : Reply(client, 0, 0);
      }
      if (identity_.claim_errno != 0) return Reply(client, -1, identity_.claim_errno);
      for (const auto& [other, other_state] : clients_) {
        if (other != client && other_state.claimed) return Reply(client, -1, EBUSY);
      }
      state.claimed = true;
      return Reply(client, 0, 0);
    }
    case USBDEVFS_DISCONNECT_CLAIM: {
      auto claim = Resolve(arg, 0, sizeof(usbdevfs_disconnect_claim));
      if (!claim) return Reply(client, -1, EFAULT);
      if (As<usbdevfs_disconnect_claim>(claim.get())->interface != 0) return Reply(client, -1, ENOENT);
      if (identity_.claim_errno != 0) return Reply(client, -1, identity_.claim_errno);
      state.claimed = true;
      return Reply(client, 0, 0);
    }
    case USBDEVFS_SETINTERFACE: {
      auto setting = Resolve(arg, 0, sizeof(usbdevfs_setinterface));
      if (!setting) return Reply(client, -1, EFAULT);
      const auto* s = As<usbdevfs_setinterface>(setting.get());
      return s->interface == 0 && s->altsetting == 0 ? Reply(client, 0, 0) : Reply(client, -1, EINVAL);
    }
    default: {  // USBDEVFS_SETCONFIGURATION
      auto config = Resolve(arg, 0, sizeof(uint32_t));
      if (!config) return Reply(client, -1, EFAULT);
      const auto value = static_cast<int>(*As<uint32_t>(config.get()));
      return value == 1 || value == 0 || value == -1 ? Reply(client, 0, 0) : Reply(client, -1, EINVAL);
    }
  }
}

// A synchronous control transfer (libusb's descriptor reads before open).
bool UsbDevice::ControlIoctl(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  auto transfer = Resolve(arg, 0, sizeof(usbdevfs_ctrltransfer));
  if (!transfer) return Reply(client, -1, EFAULT);
  const auto* t = As<usbdevfs_ctrltransfer>(transfer.get());
  const uint8_t setup[8] = {t->bRequestType,
                            t->bRequest,
                            static_cast<uint8_t>(t->wValue),
                            static_cast<uint8_t>(t->wValue >> 8),
                            static_cast<uint8_t>(t->wIndex),
                            static_cast<uint8_t>(t->wIndex >> 8),
                            static_cast<uint8_t>(t->wLength),
                            static_cast<uint8_t>(t->wLength >> 8)};
  GObjectPtr<UMockdevIoctlData> data;
  if (t->wLength > 0) {
    data = Resolve(transfer.get(), offsetof(usbdevfs_ctrltransfer, data), t->wLength);
    if (!data) return Reply(client, -1, EFAULT);
  }
  int actual = 0;
  const int status = Control(setup, data ? data->data : nullptr, t->wLength, &actual);
  return status != 0 ? Reply(client, -1, -status) : Reply(client, actual, 0);
}

bool UsbDevice::Discard(UMockdevIoctlClient* client, Client& state, UMockdevIoctlData* arg) {
  // The argument is the URB pointer itself.
  const auto address = static_cast<uint64_t>(*As<gulong>(arg));
  for (auto it = state.pending.begin(); it != state.pending.end(); ++it) {
    if (it->address != address) continue;
    Urb urb = std::move(*it);
    state.pending.erase(it);
    umockdev_ioctl_client_complete(client, 0, 0);
    Finish(state, std::move(urb), -ENOENT, 0);
    return true;
  }
  return Reply(client, -1, EINVAL);  // already completed
}

// Where the device sits: bus 1, behind port device_number - 1, at its speed.
bool UsbDevice::ConnInfoEx(UMockdevIoctlClient* client, unsigned long request, UMockdevIoctlData* arg) {
  const size_t size = _IOC_SIZE(request);
  auto info = Resolve(arg, 0, size);
  if (!info) return Reply(client, -1, EFAULT);
  usbdevfs_conninfo_ex ci{};
  ci.size = sizeof ci;
  ci.busnum = 1;
  ci.devnum = static_cast<uint32_t>(device_number_);
  ci.speed = identity_.speed == UsbSpeed::kFull ? USB_SPEED_FULL : USB_SPEED_HIGH;
  ci.num_ports = 1;
  ci.ports[0] = static_cast<uint8_t>(device_number_ - 1);
  std::memcpy(info->data, &ci, std::min(size, sizeof ci));
  return Reply(client, 0, 0);
}

}  // namespace tarn::vscanner
