// SPDX-License-Identifier: MIT
/* libusb's operating-system back end for the emulated bus: in place of the
 * WinUSB/UsbDk back end, so that libusb's own core (the same 1.0.26 sources
 * as the real libusb-1.0.dll) runs unchanged above the virtual scanner.
 * The back-end interface is internal to libusb: this file goes with the
 * pinned source version and nothing else. */
#include <config.h>
#include <stdio.h>
#include <string.h>

#include "libusbi.h"
#include "os/windows_common.h"
#include "version.h"
#include "vscanner/win32/emulated_bus.h"

#if LIBUSB_MAJOR != 1 || LIBUSB_MINOR != 0 || LIBUSB_MICRO != 26
#error "the emulated back end is written for libusb 1.0.26"
#endif

/* What the back end keeps per handle and per transfer, in libusb's own
 * private areas. */
struct handle_priv {
  // The bus's number for the open handle, written by emu_open. The bus looks it up on each call,
  // so an unknown number gives an error code instead of a dangling pointer.
  uint32_t handle_id;
};

struct transfer_priv {
  // An enum libusb_transfer_status, kept from the moment the bus finishes the transfer until
  // libusb's event handling reads it.
  int status;
};

enum { kMaxDevices = 64 };

static uint32_t handle_id(struct libusb_device_handle* handle) {
  return ((struct handle_priv*)usbi_get_device_handle_priv(handle))->handle_id;
}

static int emu_init(struct libusb_context* ctx) {
  (void)ctx;
  // The first start plugs what the environment describes, unless the process attached devices of
  // its own before. A failed plug is remembered, so later contexts get the same error.
  return tarn_bus_start();
}

static void emu_exit(struct libusb_context* ctx) {
  (void)ctx;
  // Lowers the context count only; the devices stay plugged for the next context.
  tarn_bus_stop();
}

static int emu_get_device_list(struct libusb_context* ctx, struct discovered_devs** discdevs) {
  struct tarn_bus_device listed[kMaxDevices];
  size_t count = tarn_bus_list(listed, kMaxDevices);
  // The bus returns the length of its whole listing, not what it wrote: with 70 devices it fills
  // 64 entries and returns 70.
  if (count > kMaxDevices) count = kMaxDevices;
  for (size_t i = 0; i < count; ++i) {
    // A replugged device has a new session id, so libusb sees it as a new device, while an id it
    // already knows yields the existing object with one more reference.
    struct libusb_device* dev = usbi_get_device_by_session_id(ctx, listed[i].session_id);
    if (dev == NULL) {
      dev = usbi_alloc_device(ctx, listed[i].session_id);
      if (dev == NULL) return LIBUSB_ERROR_NO_MEM;
      dev->bus_number = listed[i].bus_number;
      dev->device_address = listed[i].address;
      dev->speed = listed[i].full_speed ? LIBUSB_SPEED_FULL : LIBUSB_SPEED_HIGH;
      static_assert(sizeof dev->device_descriptor == sizeof listed[i].descriptor, "device descriptor layout");
      memcpy(&dev->device_descriptor, listed[i].descriptor, sizeof listed[i].descriptor);
      usbi_localize_device_descriptor(&dev->device_descriptor);
      // A device libusb rejects is left out, and the rest are still listed.
      if (usbi_sanitize_device(dev) < 0) {
        libusb_unref_device(dev);
        continue;
      }
    }
    struct discovered_devs* grown = discovered_devs_append(*discdevs, dev);
    // The list took its own reference, so the one from the lookup or the allocation is given back,
    // even when appending failed.
    libusb_unref_device(dev);
    if (grown == NULL) return LIBUSB_ERROR_NO_MEM;
    *discdevs = grown;
  }
  return LIBUSB_SUCCESS;
}

static int emu_open(struct libusb_device_handle* handle) {
  struct handle_priv* priv = usbi_get_device_handle_priv(handle);
  return tarn_bus_open(handle->dev->session_data, &priv->handle_id);
}

// Transfers still waiting on this handle are dropped without a completion.
static void emu_close(struct libusb_device_handle* handle) { tarn_bus_close(handle_id(handle)); }

static int emu_get_config_descriptor(struct libusb_device* dev, uint8_t index, void* buffer, size_t length) {
  // Returns the number of bytes copied, cut to `length`, or an error; any index but 0 is not
  // found.
  return tarn_bus_config_descriptor(dev->session_data, index, buffer, length);
}

static int emu_get_active_config_descriptor(struct libusb_device* dev, void* buffer, size_t length) {
  return emu_get_config_descriptor(dev, 0, buffer, length);
}

static int emu_get_configuration(struct libusb_device_handle* handle, uint8_t* config) {
  (void)handle;
  *config = 1;
  return LIBUSB_SUCCESS;
}

static int emu_set_configuration(struct libusb_device_handle* handle, int config) {
  (void)handle;
  // The value is only checked, never stored: 0 and -1 (unconfigured) succeed, yet configuration 1
  // stays the active one.
  return config == 1 || config == 0 || config == -1 ? LIBUSB_SUCCESS : LIBUSB_ERROR_NOT_FOUND;
}

static int emu_claim_interface(struct libusb_device_handle* handle, uint8_t number) {
  return tarn_bus_claim(handle_id(handle), number);
}

static int emu_release_interface(struct libusb_device_handle* handle, uint8_t number) {
  return tarn_bus_release(handle_id(handle), number);
}

static int emu_set_interface_altsetting(struct libusb_device_handle* handle, uint8_t number,
                                        uint8_t setting) {
  (void)handle;
  return number == 0 && setting == 0 ? LIBUSB_SUCCESS : LIBUSB_ERROR_NOT_FOUND;
}

static int emu_clear_halt(struct libusb_device_handle* handle, unsigned char endpoint) {
  (void)handle;
  (void)endpoint;
  return LIBUSB_SUCCESS;
}

static int emu_reset_device(struct libusb_device_handle* handle) {
  (void)handle;
  // The bus is not told, so claims and queued answers stay as they were.
  return LIBUSB_SUCCESS;
}

static int emu_submit_transfer(struct usbi_transfer* itransfer) {
  struct libusb_transfer* transfer = USBI_TRANSFER_TO_LIBUSB_TRANSFER(itransfer);
  int type;
  switch (transfer->type) {
    case LIBUSB_TRANSFER_TYPE_CONTROL:
      type = TARN_BUS_CONTROL;
      break;
    case LIBUSB_TRANSFER_TYPE_BULK:
      type = TARN_BUS_BULK;
      break;
    default:
      return LIBUSB_ERROR_NOT_SUPPORTED;
  }
  // `itransfer` is the token the bus hands back on completion and matches on cancel. A control
  // transfer, or a read whose answer is ready, is signalled as complete before this call returns.
  return tarn_bus_submit(handle_id(transfer->dev_handle), itransfer, type, transfer->endpoint,
                         transfer->buffer, transfer->length);
}

static int emu_cancel_transfer(struct usbi_transfer* itransfer) {
  struct libusb_transfer* transfer = USBI_TRANSFER_TO_LIBUSB_TRANSFER(itransfer);
  // Success means the bus still held the transfer and has signalled it as cancelled; one already
  // taken or finished gives LIBUSB_ERROR_NOT_FOUND.
  return tarn_bus_cancel(handle_id(transfer->dev_handle), itransfer);
}

static void emu_clear_transfer_priv(struct usbi_transfer* itransfer) { (void)itransfer; }

static int emu_handle_transfer_completion(struct usbi_transfer* itransfer) {
  const struct transfer_priv* priv = usbi_get_transfer_priv(itransfer);
  // Cancellation needs its own path: libusb cancels a transfer whose time ran out, and there turns
  // the result into a time-out.
  if (priv->status == LIBUSB_TRANSFER_CANCELLED) return usbi_handle_transfer_cancellation(itransfer);
  return usbi_handle_transfer_completion(itransfer, (enum libusb_transfer_status)priv->status);
}

// Called by the bus with its lock released, on whichever thread gathered the completion: a
// caller's, the deliverer's or the releaser's.
void tarn_backend_complete(void* transfer, int status, int actual) {
  struct usbi_transfer* itransfer = transfer;
  ((struct transfer_priv*)usbi_get_transfer_priv(itransfer))->status = status;
  itransfer->transferred = actual;
  // Must come last: once signalled, an event thread may read the status and the count.
  usbi_signal_transfer_completion(itransfer);
}

/* The text of a Windows error for libusb's log, normally the WinUSB back
 * end's (its event and thread helpers call it). */
const char* windows_error_str(DWORD error_code) {
  // One buffer per thread, overwritten by that thread's next call. The longest text takes 25
  // bytes: 14 of words, 10 digits and the terminator.
  static __thread char text[32];
  snprintf(text, sizeof text, "Windows error %lu", (unsigned long)error_code);
  return text;
}

/* The clocks libusb's core asks its back end for where the C runtime has
 * no clock_gettime. */
void usbi_get_monotonic_time(struct timespec* tp) {
  static LARGE_INTEGER frequency;
  LARGE_INTEGER now;
  if (frequency.QuadPart == 0) QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  tp->tv_sec = (long)(now.QuadPart / frequency.QuadPart);
  // Only the remainder is multiplied, which keeps the product within 64 bits. At 10 MHz, a count
  // of 25,000,001 gives 2 s and 5,000,001 ticks, hence 500,000,100 ns.
  tp->tv_nsec = (long)((now.QuadPart % frequency.QuadPart) * 1000000000LL / frequency.QuadPart);
}

void usbi_get_real_time(struct timespec* tp) {
  /* FILETIME: 100 ns since 1601-01-01. */
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  const uint64_t since_1601 = ((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
  // Takes off the 100 ns units between 1601 and 1970, which are 11,644,473,600 seconds.
  const uint64_t since_1970 = since_1601 - 116444736000000000ULL;
  tp->tv_sec = (long)(since_1970 / 10000000ULL);
  // For example, 12,345,678 units are 1 s and 234,567,800 ns.
  tp->tv_nsec = (long)(since_1970 % 10000000ULL * 100);
}

// libusb's core reaches the functions above through this table, and reserves the private areas by
// the two sizes at its end.
const struct usbi_os_backend usbi_backend = {
    .name = "TARN virtual scanner",
    .caps = 0,
    .init = emu_init,
    .exit = emu_exit,
    .get_device_list = emu_get_device_list,
    .open = emu_open,
    .close = emu_close,
    .get_active_config_descriptor = emu_get_active_config_descriptor,
    .get_config_descriptor = emu_get_config_descriptor,
    .get_configuration = emu_get_configuration,
    .set_configuration = emu_set_configuration,
    .claim_interface = emu_claim_interface,
    .release_interface = emu_release_interface,
    .set_interface_altsetting = emu_set_interface_altsetting,
    .clear_halt = emu_clear_halt,
    .reset_device = emu_reset_device,
    .submit_transfer = emu_submit_transfer,
    .cancel_transfer = emu_cancel_transfer,
    .clear_transfer_priv = emu_clear_transfer_priv,
    .handle_transfer_completion = emu_handle_transfer_completion,
    .device_handle_priv_size = sizeof(struct handle_priv),
    .transfer_priv_size = sizeof(struct transfer_priv),
};
