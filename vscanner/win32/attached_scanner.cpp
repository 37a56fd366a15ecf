// SPDX-License-Identifier: MIT
#include "vscanner/win32/attached_scanner.h"

#include <windows.h>

#include <chrono>
#include <cstdint>

namespace tarn::vscanner::win32 {
namespace {

// The returned struct borrows the strings and the endpoint array of `id`, so it must not be used
// after `id` is changed or destroyed. In Plug they belong to `options.identity`, which lasts
// through the attach call.
tarn_vscanner_identity IdentityFor(const DeviceIdentity& id) {
  tarn_vscanner_identity c{};
  c.vendor_id = id.vendor_id;
  c.product_id = id.product_id;
  c.manufacturer = id.manufacturer.c_str();
  c.product = id.product.c_str();
  c.interface_name = id.interface_name.c_str();
  c.interface_class = id.interface_class;
  c.endpoints = id.endpoints.data();
  c.endpoint_count = id.endpoints.size();
  c.claim_errno = id.claim_errno;
  c.release_errno = id.release_errno;
  c.open_fails = id.open_fails;
  c.manufacturer_string_fails = id.manufacturer_string_fails;
  c.product_string_fails = id.product_string_fails;
  c.interface_string_fails = id.interface_string_fails;
  c.config_fails = id.config_fails;
  c.in_overflow_carry = id.in_overflow == InOverflow::kCarry;
  c.full_speed = id.speed == UsbSpeed::kFull;
  return c;
}

// Carries both pointers through the single `void*` that the bus hands to OnFill. It lives on the
// stack of QueueIn, so it is valid only until that call returns.
struct FillCall {
  const std::function<void(InQueue&)>* fill;
  AttachedScanner* scanner;
};

}  // namespace

const BusControl* BusControl::Find(std::string* error) {
  // The static initialiser runs once per process, so a failed lookup is remembered as well and
  // later calls do not retry it.
  static const BusControl* const found = []() -> const BusControl* {
    // The DLL the program imports, or the one beside it.
    HMODULE libusb = LoadLibraryW(L"libusb-1.0.dll");
    if (libusb == nullptr) return nullptr;
    static BusControl control;
// Takes the pointer type from the function's own declaration. One missing export makes the whole
// lookup return null, so a found BusControl has each listed entry filled in.
#define TARN_VSCANNER_RESOLVE(name)                                                                    \
  control.name = reinterpret_cast<decltype(&::name)>(reinterpret_cast<void*>(GetProcAddress(libusb, #name))); \
  if (control.name == nullptr) return nullptr;
    TARN_VSCANNER_CONTROL(TARN_VSCANNER_RESOLVE)
#undef TARN_VSCANNER_RESOLVE
    return &control;
  }();
  // Checked outside the initialiser so that every failing call fills in `error`, not just the
  // first.
  if (found == nullptr) {
    *error =
        "the libusb-1.0.dll of this process is not the virtual scanner's emulated one "
        "(build-windows/virtual/libusb-1.0.dll), so there is no bus to plug the scanner into";
  }
  return found;
}

std::unique_ptr<AttachedScanner> AttachedScanner::Plug(const BusControl& bus, const ScannerOptions& options,
                                                       std::string* error) {
  std::unique_ptr<AttachedScanner> scanner(new AttachedScanner(bus));
  if (!SetUpFirmware(options, &scanner->firmware_, error)) return nullptr;
  const tarn_vscanner_identity identity = IdentityFor(options.identity);
  // The bus gets the raw scanner pointer as `user` for its callbacks. The firmware is set up
  // beforehand because OnBulkOut and OnReset call straight into it.
  const int result = bus.tarn_vscanner_attach(&identity, &OnBulkOut, &OnReset, scanner.get(), &scanner->device_);
  if (result != 0) {
    *error = "the emulated bus refused the scanner: error " + std::to_string(result);
    return nullptr;
  }
  // From here on the destructor detaches the device.
  scanner->attached_ = true;
  Firmware& fw = scanner->firmware_;
  // Has to follow the attach, since QueueIn needs the `device_` handle filled in there.
  scanner->QueueIn([&fw](InQueue& in) { fw.QueueStale(in); });
  return scanner;
}

AttachedScanner::~AttachedScanner() {
  // Runs before the members are destroyed, so `firmware_` and `staged_` still exist during the
  // detach.
  if (attached_) bus_.tarn_vscanner_detach(device_);
}

void AttachedScanner::Unplug() { bus_.tarn_vscanner_unplug_device(device_); }

// Keeps the same `device_` handle, and leaves resetting the firmware link to OnReset.
bool AttachedScanner::Replug(std::string* error) {
  const int result = bus_.tarn_vscanner_replug_device(device_);
  if (result != 0) *error = "the emulated bus cannot plug the scanner in again: error " + std::to_string(result);
  return result == 0;
}

void AttachedScanner::QueueIn(const std::function<void(InQueue&)>& fill) {
  FillCall call{&fill, this};
  bus_.tarn_vscanner_queue_in(device_, &OnFill, &call);
}

size_t AttachedScanner::QueuedIn() { return bus_.tarn_vscanner_queued_in(device_); }

bool AttachedScanner::has_clients() { return bus_.tarn_vscanner_open_handles(device_) > 0; }

// The firmware writes its answers to `staged_`, and Deliver hands them over before the return,
// even when the result is 1 for an unplug.
int AttachedScanner::OnBulkOut(void* user, const uint8_t* data, size_t length, tarn_vscanner_in* in) {
  auto* self = static_cast<AttachedScanner*>(user);
  const BulkFunction::Next next = self->firmware_.OnBulkOut(std::span<const uint8_t>(data, length), self->staged_);
  self->Deliver(in);
  return next == BulkFunction::Next::kUnplug ? 1 : 0;
}

void AttachedScanner::OnReset(void* user) { static_cast<AttachedScanner*>(user)->firmware_.ResetLink(); }

void AttachedScanner::OnFill(void* user, tarn_vscanner_in* in) {
  const auto* call = static_cast<const FillCall*>(user);
  (*call->fill)(call->scanner->staged_);
  call->scanner->Deliver(in);
}

void AttachedScanner::Deliver(tarn_vscanner_in* in) {
  while (!staged_.empty()) {
    InQueue::Clock::time_point at{};
    staged_.FrontReady(InQueue::Clock::time_point{}, &at);
    // With SIZE_MAX as the limit the transfer is taken whole, so `rest` is not looked at.
    size_t rest = 0;
    staged_.TakeInto(&transfer_, SIZE_MAX, &rest);
    // Nanoseconds since the clock's epoch, with 0 when no time was set: 2 ms past the epoch
    // becomes 2000000.
    const int64_t due =
        at == InQueue::Clock::time_point{}
            ? 0
            : std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    bus_.tarn_vscanner_in_put(in, transfer_.data(), transfer_.size(), due);
  }
}

}  // namespace tarn::vscanner::win32
