// SPDX-License-Identifier: MIT
/* The bus behind the emulated libusb back end: the virtual scanner (and any
 * look-alikes) as libusb's core sees them through its operating-system
 * back end. The back end (emulated_backend.c, C, next to libusb's own
 * sources) calls these; the bus (emulated_bus.cpp) answers from the
 * firmware model and completes transfers through tarn_backend_complete.
 * Results are 0 or a LIBUSB_ERROR_* code unless said otherwise. Any thread
 * may call in; the bus has one lock of its own. */
#ifndef TARN_VSCANNER_WIN32_EMULATED_BUS_H
#define TARN_VSCANNER_WIN32_EMULATED_BUS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct tarn_bus_device {
  unsigned long session_id; /* new at every plug */
  uint8_t bus_number;
  uint8_t address;
  uint8_t full_speed; /* 0: high speed */
  uint8_t descriptor[18]; /* the device descriptor, as on the wire */
};

/* A libusb context starts or ends. The first start plugs the scanners
 * that the environment describes; an error in it fails the start. */
int tarn_bus_start(void);
void tarn_bus_stop(void);

/* The plugged devices in listing order, at most `room`; returns how many
 * there are. */
size_t tarn_bus_list(struct tarn_bus_device* out, size_t room);
/* Bytes copied, or an error. */
int tarn_bus_config_descriptor(unsigned long session_id, uint8_t index, void* buffer, size_t length);

/* An open handle of a device; *handle_id names it in the calls below. */
int tarn_bus_open(unsigned long session_id, uint32_t* handle_id);
/* Ends the handle's pending transfers (cancelled) and its claim. */
void tarn_bus_close(uint32_t handle_id);
int tarn_bus_claim(uint32_t handle_id, uint8_t interface_number);
int tarn_bus_release(uint32_t handle_id, uint8_t interface_number);

/* A control (endpoint 0, `buffer` = setup + data) or bulk transfer.
 * `transfer` is the back end's own, handed back when it completes (at
 * once or later, on any thread). */
enum { TARN_BUS_CONTROL = 0, TARN_BUS_BULK = 2 };
int tarn_bus_submit(uint32_t handle_id, void* transfer, int type, uint8_t endpoint, uint8_t* buffer,
                    int length);
/* LIBUSB_ERROR_NOT_FOUND when the transfer is not pending (any more). */
int tarn_bus_cancel(uint32_t handle_id, void* transfer);

/* Implemented by the back end: `transfer` is done with libusb's transfer
 * status `status` after `actual` bytes (of data, for control transfers). */
void tarn_backend_complete(void* transfer, int status, int actual);

#ifdef __cplusplus
}
#endif

#endif
