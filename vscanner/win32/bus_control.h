// SPDX-License-Identifier: MIT
/* The emulated libusb-1.0.dll's control interface: for a process that runs
 * the scanner's firmware model itself (the device tests) and plugs it into
 * the DLL's bus, as the tests plug it into a umockdev testbed on Linux. The
 * DLL then does what a USB device does: it answers the standard requests
 * from the identity, carries the bulk OUT transfers to the process's
 * function, and hands the IN transfers that function queued to the host's
 * reads when they are due.
 *
 * The functions are exported by the emulated DLL alone (the real one lacks
 * them): resolve them with GetProcAddress on the loaded libusb-1.0.dll; their
 * names are the TARN_VSCANNER_CONTROL list below.
 *
 * Once a device was attached, the bus holds only what the process attaches:
 * the scanners TARN_VIRTUAL_SCANNER describes are unplugged and not plugged
 * again.
 *
 * The callbacks run with the bus locked, bulk_out on the bus's own thread,
 * the others on the thread of the control call: they must not call the
 * functions here, except
 * tarn_vscanner_in_put on the queue they were given. No callback of a device
 * comes after tarn_vscanner_detach returns. Results are 0 or a LIBUSB_ERROR_*
 * code. */
#ifndef TARN_VSCANNER_WIN32_BUS_CONTROL_H
#define TARN_VSCANNER_WIN32_BUS_CONTROL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What the device presents: the fields of the virtual scanner's
 * DeviceIdentity (vscanner/device_identity.h), strings copied. */
struct tarn_vscanner_identity {
  uint16_t vendor_id;
  uint16_t product_id;
  const char* manufacturer;
  const char* product;
  const char* interface_name;
  uint8_t interface_class;
  const uint8_t* endpoints; /* bulk endpoint addresses, in descriptor order */
  size_t endpoint_count;
  int claim_errno; /* non-zero: claiming fails with this errno, as usbfs reports it */
  int release_errno;
  int open_fails;
  int manufacturer_string_fails;
  int product_string_fails;
  int interface_string_fails;
  int config_fails;
  int in_overflow_carry; /* 0: a read shorter than the transfer babbles */
  int full_speed;        /* 0: high speed */
};

/* A device's queue of IN transfers, valid during the callback it is given to. */
typedef struct tarn_vscanner_in tarn_vscanner_in;

/* One bulk OUT transfer of the host; answers go to `in`. Returns 1 to
 * unplug the device right after it (nothing queued is delivered), else 0. */
typedef int (*tarn_vscanner_bulk_out_fn)(void* user, const uint8_t* data, size_t length, tarn_vscanner_in* in);
/* The device is plugged in again: a half-received request is forgotten. */
typedef void (*tarn_vscanner_reset_fn)(void* user);
/* Queues IN transfers from outside a transfer (tarn_vscanner_queue_in). */
typedef void (*tarn_vscanner_fill_fn)(void* user, tarn_vscanner_in* in);

/* Plugs a device with `identity` whose function is `bulk_out` and `reset`
 * (either may be null), last in the listing order, at a new address;
 * *device names it below. */
int tarn_vscanner_attach(const struct tarn_vscanner_identity* identity, tarn_vscanner_bulk_out_fn bulk_out,
                         tarn_vscanner_reset_fn reset, void* user, uint32_t* device);
/* Unplugs the device for good and forgets its function. */
void tarn_vscanner_detach(uint32_t device);
/* Disconnects: pending transfers end with "no device", and so does every
 * later one on its handles; libusb lists it no more. */
int tarn_vscanner_unplug_device(uint32_t device);
/* Unplugs the device if it still is plugged, calls its reset, and plugs it
 * in again at a new address in the same place of the listing. */
int tarn_vscanner_replug_device(uint32_t device);
/* Calls `fill` with the device's queue, then serves the reads waiting. */
int tarn_vscanner_queue_in(uint32_t device, tarn_vscanner_fill_fn fill, void* user);
/* The IN transfers the device holds for the host. */
size_t tarn_vscanner_queued_in(uint32_t device);
/* The host's libusb handles open on the device as it is plugged now. */
size_t tarn_vscanner_open_handles(uint32_t device);

/* Queues one IN transfer of `length` bytes (copied), which the host may
 * read from `ready_at_ns` on: nanoseconds on std::chrono::steady_clock
 * (QueryPerformanceCounter's time base, the same in every module), 0 for
 * at once. */
void tarn_vscanner_in_put(tarn_vscanner_in* in, const uint8_t* data, size_t length, int64_t ready_at_ns);

/* The names to resolve, for X(name) lists. */
#define TARN_VSCANNER_CONTROL(X) \
  X(tarn_vscanner_attach)        \
  X(tarn_vscanner_detach)        \
  X(tarn_vscanner_unplug_device) \
  X(tarn_vscanner_replug_device) \
  X(tarn_vscanner_queue_in)      \
  X(tarn_vscanner_queued_in)     \
  X(tarn_vscanner_open_handles)  \
  X(tarn_vscanner_in_put)

#ifdef __cplusplus
}
#endif

#endif
