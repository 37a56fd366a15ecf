// SPDX-License-Identifier: MIT
// The virtual scanner on the emulated bus. The options come from the
// environment variable TARN_VIRTUAL_SCANNER, in the launcher's words
// ("--seed 3 --trace trace.txt --fault cmd=5:busy=3"); the devices are
// plugged when the first libusb context starts and stay for the process, as
// hardware would. Look-alikes (--decoy) are listed before the scanner.
//
// A process that runs the firmware model itself attaches its devices
// through the control interface instead (bus_control.h); the bus then holds
// only those.
//
// Transfers behave as the umockdev attachment makes them behave on Linux:
// an OUT transfer goes to the firmware on the bus's own thread, as the
// device works on its own, in the order submitted; an IN transfer waits until
// the firmware queued an answer (or libusb's time-out cancels it); an answer
// longer than the read babbles or carries over; an unplug ends every
// pending transfer with "no device".
#include "vscanner/win32/emulated_bus.h"

#include "vscanner/win32/bus_control.h"

#include <libusb.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vscanner/firmware.h"
#include "vscanner/launcher_options.h"

namespace tarn::vscanner::win32 {
namespace {

constexpr const char kVariable[] = "TARN_VIRTUAL_SCANNER";

struct Device {
  Device(const DeviceIdentity& id, BulkFunction& fn, unsigned long session, uint8_t addr)
      : identity(id), descriptors(id), function(fn), session_id(session), address(addr) {}
  const DeviceIdentity identity;
  const UsbDescriptors descriptors;
  BulkFunction& function;
  const unsigned long session_id;
  const uint8_t address;
  bool unplugged = false;
  InQueue in;
};

struct Pending {
  void* transfer;
  uint8_t* buffer;
  int length;
};

struct Handle {
  Device* device = nullptr;
  bool claimed = false;
  std::deque<Pending> in;  // IN transfers waiting for an answer
};

// The function of a device that the host process attached: its callbacks.
class HostFunction final : public BulkFunction {
 public:
  HostFunction(tarn_vscanner_bulk_out_fn bulk_out, tarn_vscanner_reset_fn reset, void* user)
      : bulk_out_(bulk_out), reset_(reset), user_(user) {}
  Next OnBulkOut(std::span<const uint8_t> transfer, InQueue& in) override {
    if (bulk_out_ == nullptr) return Next::kContinue;
    return bulk_out_(user_, transfer.data(), transfer.size(), reinterpret_cast<tarn_vscanner_in*>(&in)) != 0
               ? Next::kUnplug
               : Next::kContinue;
  }
  void ResetLink() override {
    if (reset_ != nullptr) reset_(user_);
  }

 private:
  const tarn_vscanner_bulk_out_fn bulk_out_;
  const tarn_vscanner_reset_fn reset_;
  void* const user_;
};

DeviceIdentity IdentityOf(const tarn_vscanner_identity& c) {
  DeviceIdentity id;
  id.vendor_id = c.vendor_id;
  id.product_id = c.product_id;
  id.manufacturer = c.manufacturer ? c.manufacturer : "";
  id.product = c.product ? c.product : "";
  id.interface_name = c.interface_name ? c.interface_name : "";
  id.interface_class = c.interface_class;
  id.endpoints.assign(c.endpoints, c.endpoints + (c.endpoints ? c.endpoint_count : 0));
  id.claim_errno = c.claim_errno;
  id.release_errno = c.release_errno;
  id.open_fails = c.open_fails != 0;
  id.manufacturer_string_fails = c.manufacturer_string_fails != 0;
  id.product_string_fails = c.product_string_fails != 0;
  id.interface_string_fails = c.interface_string_fails != 0;
  id.config_fails = c.config_fails != 0;
  id.in_overflow = c.in_overflow_carry ? InOverflow::kCarry : InOverflow::kBabble;
  id.speed = c.full_speed ? UsbSpeed::kFull : UsbSpeed::kHigh;
  return id;
}

// A bulk OUT transfer on its way to its device's function.
struct OutPending {
  uint32_t handle_id;
  Pending transfer;
};

struct Completion {
  void* transfer;
  int status;
  int actual;
};

int ClaimError(int error_number) {
  // As libusb's usbfs back end maps the claim ioctl's errno.
  if (error_number == ENOENT) return LIBUSB_ERROR_NOT_FOUND;
  if (error_number == EBUSY) return LIBUSB_ERROR_BUSY;
  if (error_number == ENODEV) return LIBUSB_ERROR_NO_DEVICE;
  return LIBUSB_ERROR_OTHER;
}

int ReleaseError(int error_number) {
  return error_number == ENODEV ? LIBUSB_ERROR_NO_DEVICE : LIBUSB_ERROR_OTHER;
}

class Bus {
 public:
  int Start();
  void Stop();
  size_t List(tarn_bus_device* out, size_t room);
  int ConfigDescriptor(unsigned long session_id, uint8_t index, void* buffer, size_t length);
  int Open(unsigned long session_id, uint32_t* handle_id);
  void Close(uint32_t handle_id);
  int Claim(uint32_t handle_id, uint8_t number);
  int Release(uint32_t handle_id, uint8_t number);
  int Submit(uint32_t handle_id, void* transfer, int type, uint8_t endpoint, uint8_t* buffer, int length);
  int Cancel(uint32_t handle_id, void* transfer);
  bool Unplug();
  bool Replug();
  int PlugAnew(const char* line);

  // Devices of the host process (bus_control.h).
  int Attach(const DeviceIdentity& identity, std::unique_ptr<HostFunction> function, uint32_t* id);
  void Detach(uint32_t id);
  int UnplugAttached(uint32_t id);
  int ReplugAttached(uint32_t id);
  int QueueIn(uint32_t id, tarn_vscanner_fill_fn fill, void* user);
  size_t QueuedIn(uint32_t id);
  size_t OpenHandles(uint32_t id);

 private:
  int PlugLocked(const char* line);
  Device* PlugDevice(const DeviceIdentity& identity, BulkFunction& function);
  // The next free device address from 2 to 127, round again, as the kernel
  // hands them out: a device keeps its address while it is plugged or a
  // handle holds it.
  uint8_t NextAddressLocked() const;
  // Plugs `device` in again at a new address in its place of the listing.
  void ReplugLocked(Device*& device);
  // Lets go of the unplugged devices that no handle holds and no plug
  // point names any more, with the buffers their queues grew.
  void CollectLocked();
  Device* AttachedLocked(uint32_t id);
  Device* FindLocked(unsigned long session_id);
  Handle* HandleLocked(uint32_t handle_id);
  void DisconnectLocked(Device& device);
  void ServiceLocked(Device& device);
  void Release();
  // Carries the OUT transfers to their devices' functions, one at a time.
  void Deliver();
  // Runs the completions gathered under the lock, after it is released: the
  // core takes locks of its own to queue them.
  void Flush(std::unique_lock<std::mutex>& lock);

  std::mutex mu_;
  int contexts_ = 0;
  bool plugged_ = false;
  int plug_result_ = 0;
  // Every model and firmware ever plugged: devices of earlier plugs stay
  // behind the handles a host still holds.
  std::vector<std::unique_ptr<ScannerModel>> models_;
  std::vector<std::unique_ptr<Firmware>> firmware_;
  std::vector<std::unique_ptr<Device>> devices_;  // plugged, or still held or named
  std::vector<Device*> listing_;                  // the plugged ones, in listing order
  Device* scanner_ = nullptr;
  // The host process's devices by their id, each the latest device of its
  // function; the functions stay, as the devices do.
  bool hosted_ = false;
  std::map<uint32_t, Device*> attached_;
  std::vector<std::unique_ptr<HostFunction>> host_functions_;
  uint32_t next_attached_ = 1;
  std::map<uint32_t, Handle> handles_;
  uint32_t next_handle_ = 1;
  unsigned long next_session_ = 1;
  uint8_t last_address_ = 1;
  std::vector<Completion> completions_;
  std::deque<OutPending> out_;  // submitted, not yet taken by the function
  std::thread deliverer_;       // stays for the process, as the releaser
  std::condition_variable out_ready_;
  // Releases answers held back by delay=MS when their time comes. It stays
  // for the process: a join at the last libusb_exit could run under the
  // loader lock of a library that finalises in its unload.
  std::thread releaser_;
  std::condition_variable due_;
};

// Never destroyed: libusb contexts may end in any order at process exit.
Bus& TheBus() {
  static Bus* bus = new Bus;
  return *bus;
}

int Bus::Start() {
  std::lock_guard lock(mu_);
  if (!plugged_ && !hosted_) {
    plugged_ = true;
    const char* line = std::getenv(kVariable);
    plug_result_ = PlugLocked(line ? line : "");
  }
  if (plug_result_ == 0) ++contexts_;
  return plug_result_;
}

void Bus::Stop() {
  std::lock_guard lock(mu_);
  if (contexts_ > 0) --contexts_;
}

int Bus::PlugLocked(const char* line) {
  LauncherOptions options;
  std::string error;
  if (!ParseLauncherLine(line, &options, &error)) {
    std::fprintf(stderr, "%s: %s\n", kVariable, error.c_str());
    return LIBUSB_ERROR_INVALID_PARAM;
  }
  auto firmware = std::make_unique<Firmware>();
  if (!SetUpFirmware(options.scanner, firmware.get(), &error)) {
    std::fprintf(stderr, "%s: %s\n", kVariable, error.c_str());
    return LIBUSB_ERROR_OTHER;
  }
  auto model = ScannerModel::Create(options, &error);
  if (!model) {
    std::fprintf(stderr, "%s: %s\n", kVariable, error.c_str());
    return LIBUSB_ERROR_OTHER;
  }
  model->Install(*firmware);
  models_.push_back(std::move(model));
  for (const ScannerOptions& decoy : options.decoys) {
    firmware_.push_back(std::make_unique<Firmware>());
    listing_.push_back(PlugDevice(decoy.identity, *firmware_.back()));
  }
  firmware_.push_back(std::move(firmware));
  scanner_ = PlugDevice(options.scanner.identity, *firmware_.back());
  // Frames of an earlier session wait from the first plug only.
  firmware_.back()->QueueStale(scanner_->in);
  listing_.push_back(scanner_);
  return 0;
}

int Bus::PlugAnew(const char* line) {
  std::unique_lock lock(mu_);
  while (!listing_.empty()) DisconnectLocked(*listing_.front());
  scanner_ = nullptr;
  plugged_ = true;
  const int result = PlugLocked(line ? line : "");
  CollectLocked();
  Flush(lock);
  return result;
}

uint8_t Bus::NextAddressLocked() const {
  constexpr uint8_t kFirst = 2, kLast = 127;
  bool used[kLast + 1] = {};
  for (const Device* d : listing_) used[d->address] = true;
  for (const auto& [id, h] : handles_) used[h.device->address] = true;
  uint8_t address = last_address_;
  for (int tried = kFirst; tried <= kLast; ++tried) {
    address = address >= kLast ? kFirst : static_cast<uint8_t>(address + 1);
    if (!used[address]) return address;
  }
  return address;  // all taken: share one, as a bus this full never is
}

Device* Bus::PlugDevice(const DeviceIdentity& identity, BulkFunction& function) {
  last_address_ = NextAddressLocked();
  devices_.push_back(std::make_unique<Device>(identity, function, next_session_++, last_address_));
  return devices_.back().get();
}

void Bus::ReplugLocked(Device*& device) {
  const auto at = std::find(listing_.begin(), listing_.end(), device);
  const size_t position = at == listing_.end() ? listing_.size() : static_cast<size_t>(at - listing_.begin());
  DisconnectLocked(*device);
  device->function.ResetLink();
  device = PlugDevice(device->identity, device->function);
  listing_.insert(listing_.begin() + static_cast<ptrdiff_t>(std::min(position, listing_.size())), device);
  CollectLocked();
}

void Bus::CollectLocked() {
  std::erase_if(devices_, [this](const std::unique_ptr<Device>& d) {
    if (!d->unplugged || d.get() == scanner_) return false;
    for (const auto& [id, h] : handles_) {
      if (h.device == d.get()) return false;
    }
    for (const auto& [id, named] : attached_) {
      if (named == d.get()) return false;
    }
    return true;
  });
}

Device* Bus::AttachedLocked(uint32_t id) {
  const auto it = attached_.find(id);
  return it == attached_.end() ? nullptr : it->second;
}

int Bus::Attach(const DeviceIdentity& identity, std::unique_ptr<HostFunction> function, uint32_t* id) {
  std::unique_lock lock(mu_);
  if (!hosted_) {
    // The bus is the host process's from now on.
    hosted_ = true;
    while (!listing_.empty()) DisconnectLocked(*listing_.front());
    scanner_ = nullptr;
  }
  host_functions_.push_back(std::move(function));
  Device* device = PlugDevice(identity, *host_functions_.back());
  listing_.push_back(device);
  *id = next_attached_++;
  attached_[*id] = device;
  Flush(lock);
  return 0;
}

void Bus::Detach(uint32_t id) {
  std::unique_lock lock(mu_);
  Device* device = AttachedLocked(id);
  if (device == nullptr) return;
  DisconnectLocked(*device);
  attached_.erase(id);
  CollectLocked();
  Flush(lock);
}

int Bus::UnplugAttached(uint32_t id) {
  std::unique_lock lock(mu_);
  Device* device = AttachedLocked(id);
  if (device == nullptr) return LIBUSB_ERROR_NOT_FOUND;
  DisconnectLocked(*device);
  Flush(lock);
  return 0;
}

int Bus::ReplugAttached(uint32_t id) {
  std::unique_lock lock(mu_);
  const auto it = attached_.find(id);
  if (it == attached_.end()) return LIBUSB_ERROR_NOT_FOUND;
  ReplugLocked(it->second);
  Flush(lock);
  return 0;
}

int Bus::QueueIn(uint32_t id, tarn_vscanner_fill_fn fill, void* user) {
  std::unique_lock lock(mu_);
  Device* device = AttachedLocked(id);
  if (device == nullptr) return LIBUSB_ERROR_NOT_FOUND;
  fill(user, reinterpret_cast<tarn_vscanner_in*>(&device->in));
  ServiceLocked(*device);
  Flush(lock);
  return 0;
}

size_t Bus::OpenHandles(uint32_t id) {
  std::lock_guard lock(mu_);
  const Device* device = AttachedLocked(id);
  size_t n = 0;
  for (const auto& [handle_id, h] : handles_) n += device != nullptr && h.device == device;
  return n;
}

size_t Bus::QueuedIn(uint32_t id) {
  std::lock_guard lock(mu_);
  const Device* device = AttachedLocked(id);
  return device == nullptr ? 0 : device->in.size();
}

Device* Bus::FindLocked(unsigned long session_id) {
  for (const auto& d : devices_) {
    if (d->session_id == session_id) return d.get();
  }
  return nullptr;
}

Handle* Bus::HandleLocked(uint32_t handle_id) {
  const auto it = handles_.find(handle_id);
  return it == handles_.end() ? nullptr : &it->second;
}

size_t Bus::List(tarn_bus_device* out, size_t room) {
  std::lock_guard lock(mu_);
  for (size_t i = 0; i < listing_.size() && i < room; ++i) {
    const Device& d = *listing_[i];
    out[i].session_id = d.session_id;
    out[i].bus_number = 1;
    out[i].address = d.address;
    out[i].full_speed = d.identity.speed == UsbSpeed::kFull;
    std::memcpy(out[i].descriptor, d.descriptors.device.data(), sizeof out[i].descriptor);
  }
  return listing_.size();
}

int Bus::ConfigDescriptor(unsigned long session_id, uint8_t index, void* buffer, size_t length) {
  std::lock_guard lock(mu_);
  const Device* d = FindLocked(session_id);
  if (!d) return LIBUSB_ERROR_NO_DEVICE;
  if (index != 0) return LIBUSB_ERROR_NOT_FOUND;
  const std::vector<uint8_t>& config = d->descriptors.listed_config;
  const size_t n = std::min(length, config.size());
  std::memcpy(buffer, config.data(), n);
  return static_cast<int>(n);
}

int Bus::Open(unsigned long session_id, uint32_t* handle_id) {
  std::lock_guard lock(mu_);
  Device* d = FindLocked(session_id);
  if (!d || d->unplugged) return LIBUSB_ERROR_NO_DEVICE;
  if (d->identity.open_fails) return LIBUSB_ERROR_IO;
  *handle_id = next_handle_++;
  handles_[*handle_id].device = d;
  return 0;
}

void Bus::Close(uint32_t handle_id) {
  std::lock_guard lock(mu_);
  // As closing the device node: what was pending is never reaped.
  handles_.erase(handle_id);
  std::erase_if(out_, [handle_id](const OutPending& p) { return p.handle_id == handle_id; });
  CollectLocked();
}

int Bus::Claim(uint32_t handle_id, uint8_t number) {
  std::lock_guard lock(mu_);
  Handle* h = HandleLocked(handle_id);
  if (!h) return LIBUSB_ERROR_NOT_FOUND;
  if (h->device->unplugged) return LIBUSB_ERROR_NO_DEVICE;
  if (number != 0) return LIBUSB_ERROR_NOT_FOUND;
  if (h->device->identity.claim_errno != 0) return ClaimError(h->device->identity.claim_errno);
  for (const auto& [id, other] : handles_) {
    if (id != handle_id && other.device == h->device && other.claimed) return LIBUSB_ERROR_BUSY;
  }
  h->claimed = true;
  return 0;
}

int Bus::Release(uint32_t handle_id, uint8_t number) {
  std::lock_guard lock(mu_);
  Handle* h = HandleLocked(handle_id);
  if (!h) return LIBUSB_ERROR_NOT_FOUND;
  if (h->device->unplugged) return LIBUSB_ERROR_NO_DEVICE;
  if (number != 0 || !h->claimed) return LIBUSB_ERROR_OTHER;
  h->claimed = false;
  return h->device->identity.release_errno != 0 ? ReleaseError(h->device->identity.release_errno) : 0;
}

int Bus::Submit(uint32_t handle_id, void* transfer, int type, uint8_t endpoint, uint8_t* buffer, int length) {
  std::unique_lock lock(mu_);
  Handle* h = HandleLocked(handle_id);
  if (!h) return LIBUSB_ERROR_NOT_FOUND;
  Device& d = *h->device;
  if (d.unplugged) return LIBUSB_ERROR_NO_DEVICE;
  if (type == TARN_BUS_CONTROL) {
    constexpr int kSetup = LIBUSB_CONTROL_SETUP_SIZE;
    if (endpoint != 0 || length < kSetup) return LIBUSB_ERROR_INVALID_PARAM;
    int actual = 0;
    const ControlOutcome outcome =
        AnswerControl(d.identity, d.descriptors, buffer, buffer + kSetup, length - kSetup, &actual);
    completions_.push_back(
        {transfer, outcome == ControlOutcome::kDone ? LIBUSB_TRANSFER_COMPLETED : LIBUSB_TRANSFER_STALL,
         actual});
    Flush(lock);
    return 0;
  }
  const auto& eps = d.identity.endpoints;
  if (type != TARN_BUS_BULK || std::find(eps.begin(), eps.end(), endpoint) == eps.end() || length < 0)
    return LIBUSB_ERROR_IO;  // usbfs: ENOENT for an endpoint the device lacks
  if (endpoint & LIBUSB_ENDPOINT_IN) {
    h->in.push_back({transfer, buffer, length});
    ServiceLocked(d);
    Flush(lock);
    return 0;
  }
  out_.push_back({handle_id, {transfer, buffer, length}});
  if (!deliverer_.joinable()) deliverer_ = std::thread([this] { Deliver(); });
  out_ready_.notify_one();
  return 0;
}

void Bus::Deliver() {
  std::unique_lock lock(mu_);
  while (true) {
    out_ready_.wait(lock, [this] { return !out_.empty(); });
    const OutPending out = out_.front();
    out_.pop_front();
    Handle* h = HandleLocked(out.handle_id);
    if (h == nullptr) continue;  // closed: never reaped
    Device& d = *h->device;
    if (d.unplugged) {
      completions_.push_back({out.transfer.transfer, LIBUSB_TRANSFER_NO_DEVICE, 0});
    } else {
      const BulkFunction::Next next = d.function.OnBulkOut(
          std::span<const uint8_t>(out.transfer.buffer, static_cast<size_t>(out.transfer.length)), d.in);
      completions_.push_back({out.transfer.transfer, LIBUSB_TRANSFER_COMPLETED, out.transfer.length});
      if (next == BulkFunction::Next::kUnplug) {
        DisconnectLocked(d);
      } else {
        ServiceLocked(d);
      }
    }
    Flush(lock);
  }
}

int Bus::Cancel(uint32_t handle_id, void* transfer) {
  std::unique_lock lock(mu_);
  Handle* h = HandleLocked(handle_id);
  if (!h) return LIBUSB_ERROR_NOT_FOUND;
  const auto it = std::find_if(h->in.begin(), h->in.end(),
                               [transfer](const Pending& p) { return p.transfer == transfer; });
  const auto out = std::find_if(out_.begin(), out_.end(),
                                [transfer](const OutPending& p) { return p.transfer.transfer == transfer; });
  if (it != h->in.end()) {
    h->in.erase(it);
  } else if (out != out_.end()) {
    out_.erase(out);
  } else {
    return LIBUSB_ERROR_NOT_FOUND;
  }
  completions_.push_back({transfer, LIBUSB_TRANSFER_CANCELLED, 0});
  Flush(lock);
  return 0;
}

void Bus::DisconnectLocked(Device& device) {
  if (device.unplugged) return;
  device.unplugged = true;
  device.in.Clear();
  for (auto& [id, h] : handles_) {
    if (h.device != &device) continue;
    for (const Pending& p : h.in) completions_.push_back({p.transfer, LIBUSB_TRANSFER_NO_DEVICE, 0});
    h.in.clear();
  }
  std::erase_if(out_, [this, &device](const OutPending& p) {
    const Handle* h = HandleLocked(p.handle_id);
    if (h == nullptr || h->device != &device) return false;
    completions_.push_back({p.transfer.transfer, LIBUSB_TRANSFER_NO_DEVICE, 0});
    return true;
  });
  listing_.erase(std::remove(listing_.begin(), listing_.end(), &device), listing_.end());
}

void Bus::ServiceLocked(Device& device) {
  InQueue::Clock::time_point held_until{};
  if (!device.in.empty() && !device.in.FrontReady(InQueue::Clock::now(), &held_until)) {
    if (!releaser_.joinable()) releaser_ = std::thread([this] { Release(); });
    due_.notify_all();
    return;
  }
  for (auto& [id, h] : handles_) {
    if (h.device != &device) continue;
    while (!h.in.empty() && !device.in.empty() && device.in.FrontReady(InQueue::Clock::now(), &held_until)) {
      const Pending p = h.in.front();
      h.in.pop_front();
      size_t rest = 0;
      const size_t n = device.in.Take(p.buffer, static_cast<size_t>(p.length), &rest);
      int status = LIBUSB_TRANSFER_COMPLETED;
      if (rest > 0 && device.identity.in_overflow == InOverflow::kBabble) {
        device.in.DropFront();
        status = LIBUSB_TRANSFER_OVERFLOW;
      }
      completions_.push_back({p.transfer, status, static_cast<int>(n)});
    }
  }
}

void Bus::Release() {
  std::unique_lock lock(mu_);
  while (true) {
    InQueue::Clock::time_point next = InQueue::Clock::time_point::max();
    for (Device* d : listing_) {
      InQueue::Clock::time_point at{};
      if (!d->in.empty() && !d->in.FrontReady(InQueue::Clock::now(), &at)) next = std::min(next, at);
    }
    if (next == InQueue::Clock::time_point::max()) {
      due_.wait(lock);
    } else {
      due_.wait_until(lock, next);
    }
    for (Device* d : listing_) ServiceLocked(*d);
    Flush(lock);
  }
}

void Bus::Flush(std::unique_lock<std::mutex>& lock) {
  if (completions_.empty()) return;
  std::vector<Completion> done;
  done.swap(completions_);
  lock.unlock();
  for (const Completion& c : done) tarn_backend_complete(c.transfer, c.status, c.actual);
  lock.lock();
  // Keep the capacity for the next time.
  if (completions_.empty()) {
    done.clear();
    completions_.swap(done);
  }
}

bool Bus::Unplug() {
  std::unique_lock lock(mu_);
  if (!scanner_ || scanner_->unplugged) return false;
  DisconnectLocked(*scanner_);
  Flush(lock);
  return true;
}

bool Bus::Replug() {
  std::unique_lock lock(mu_);
  if (!scanner_) return false;
  ReplugLocked(scanner_);
  Flush(lock);
  return true;
}

}  // namespace
}  // namespace tarn::vscanner::win32

using tarn::vscanner::win32::TheBus;

extern "C" {

int tarn_bus_start(void) { return TheBus().Start(); }
void tarn_bus_stop(void) { TheBus().Stop(); }
size_t tarn_bus_list(struct tarn_bus_device* out, size_t room) { return TheBus().List(out, room); }
int tarn_bus_config_descriptor(unsigned long session_id, uint8_t index, void* buffer, size_t length) {
  return TheBus().ConfigDescriptor(session_id, index, buffer, length);
}
int tarn_bus_open(unsigned long session_id, uint32_t* handle_id) {
  return TheBus().Open(session_id, handle_id);
}
void tarn_bus_close(uint32_t handle_id) { TheBus().Close(handle_id); }
int tarn_bus_claim(uint32_t handle_id, uint8_t number) { return TheBus().Claim(handle_id, number); }
int tarn_bus_release(uint32_t handle_id, uint8_t number) { return TheBus().Release(handle_id, number); }
int tarn_bus_submit(uint32_t handle_id, void* transfer, int type, uint8_t endpoint, uint8_t* buffer,
                    int length) {
  return TheBus().Submit(handle_id, transfer, type, endpoint, buffer, length);
}
int tarn_bus_cancel(uint32_t handle_id, void* transfer) { return TheBus().Cancel(handle_id, transfer); }

// For programs and tests that unplug the scanner and plug it in again (the
// launcher's SIGUSR1 and SIGUSR2): 0, or -1 when there is nothing to do.
int tarn_vscanner_unplug(void) { return TheBus().Unplug() ? 0 : -1; }
int tarn_vscanner_replug(void) { return TheBus().Replug() ? 0 : -1; }
// Unplugs every device and plugs what `line` describes, in the words of
// TARN_VIRTUAL_SCANNER (tests that want another scanner each): 0 or a
// LIBUSB_ERROR_* code, with the reason on stderr.
int tarn_vscanner_plug(const char* line) { return TheBus().PlugAnew(line); }

// The control interface of bus_control.h.
int tarn_vscanner_attach(const struct tarn_vscanner_identity* identity, tarn_vscanner_bulk_out_fn bulk_out,
                         tarn_vscanner_reset_fn reset, void* user, uint32_t* device) {
  if (identity == nullptr || device == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
  return TheBus().Attach(tarn::vscanner::win32::IdentityOf(*identity),
                         std::make_unique<tarn::vscanner::win32::HostFunction>(bulk_out, reset, user), device);
}
void tarn_vscanner_detach(uint32_t device) { TheBus().Detach(device); }
int tarn_vscanner_unplug_device(uint32_t device) { return TheBus().UnplugAttached(device); }
int tarn_vscanner_replug_device(uint32_t device) { return TheBus().ReplugAttached(device); }
int tarn_vscanner_queue_in(uint32_t device, tarn_vscanner_fill_fn fill, void* user) {
  if (fill == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
  return TheBus().QueueIn(device, fill, user);
}
size_t tarn_vscanner_queued_in(uint32_t device) { return TheBus().QueuedIn(device); }
size_t tarn_vscanner_open_handles(uint32_t device) { return TheBus().OpenHandles(device); }
void tarn_vscanner_in_put(tarn_vscanner_in* in, const uint8_t* data, size_t length, int64_t ready_at_ns) {
  auto& queue = *reinterpret_cast<tarn::vscanner::InQueue*>(in);
  std::vector<uint8_t>& transfer = queue.Append();
  transfer.assign(data, data + length);
  if (ready_at_ns != 0) {
    queue.HoldLast(1, tarn::vscanner::InQueue::Clock::time_point(std::chrono::nanoseconds(ready_at_ns)));
  }
}

}  // extern "C"
