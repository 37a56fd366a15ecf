// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cstring>
#include <new>

#include "link/layers.h"
#include "link/library_context.h"
#include "link/log.h"
#include "wire/link_codec.h"

namespace tarn::link {

namespace {

void LIBUSB_CALL TransferDone(libusb_transfer* transfer) { *static_cast<int*>(transfer->user_data) = 1; }

int TransferResult(const libusb_transfer& transfer) {
  switch (transfer.status) {
    case LIBUSB_TRANSFER_COMPLETED:
      return 0;
    case LIBUSB_TRANSFER_TIMED_OUT:
      return LIBUSB_ERROR_TIMEOUT;
    case LIBUSB_TRANSFER_STALL:
      return LIBUSB_ERROR_PIPE;
    case LIBUSB_TRANSFER_NO_DEVICE:
      return LIBUSB_ERROR_NO_DEVICE;
    case LIBUSB_TRANSFER_OVERFLOW:
      return LIBUSB_ERROR_OVERFLOW;
    default:
      return LIBUSB_ERROR_IO;
  }
}

}  // namespace

// libusb's synchronous call allocates a transfer for every call; this one is
// made once per device and submitted again each time, with the same results
// and time-out. The calling thread waits in libusb's event handling for its
// own completion flag: beside the service thread, which handles events too,
// whichever thread holds libusb's event lock reaps the transfer, and libusb
// wakes the other when the flag is set.
void StartBulkTransfer(TarnDevice* device, uint8_t endpoint, uint8_t* data, int length, unsigned int timeout_ms) {
  device->started = {endpoint, data, length, timeout_ms, 0};
  if (device->transport) return;  // a scripted transport moves the bytes when waited for
  libusb_transfer* transfer = device->transfer.get();
  if (transfer == nullptr) {
    device->started.submit_error = LIBUSB_ERROR_NO_MEM;
    return;
  }
  device->transfer_done = 0;
  libusb_fill_bulk_transfer(transfer, device->usb_handle.get(), endpoint, data, length, TransferDone,
                            &device->transfer_done, timeout_ms);
  const int e = libusb_submit_transfer(transfer);
  if (e < 0) device->started.submit_error = e;
}

int WaitBulkTransfer(TarnDevice* device, int* transferred) {
  const TarnDevice::StartedTransfer& t = device->started;
  if (device->transport) return device->transport->Transfer(t.endpoint, t.data, t.length, transferred, t.timeout_ms);
  if (t.submit_error != 0) return t.submit_error;
  libusb_transfer* transfer = device->transfer.get();
  libusb_context* usb = Library().usb_context.load();
  // As libusb's own synchronous call: a failure of the event handling
  // cancels the transfer, which is then still waited for, so that it never
  // outlives the flag it reports to.
  while (!device->transfer_done) {
    const int e = libusb_handle_events_completed(usb, &device->transfer_done);
    if (e < 0 && e != LIBUSB_ERROR_INTERRUPTED) libusb_cancel_transfer(transfer);
  }
  *transferred = transfer->actual_length;
  return TransferResult(*transfer);
}

int BulkTransfer(TarnDevice* device, uint8_t endpoint, uint8_t* data, int length, int* transferred,
                 unsigned int timeout_ms) {
  StartBulkTransfer(device, endpoint, data, length, timeout_ms);
  return WaitBulkTransfer(device, transferred);
}

std::unique_ptr<TarnDevice> NewTarnDevice() {
  std::unique_ptr<TarnDevice> device(new (std::nothrow) TarnDevice());
  if (!device) return nullptr;
  device->frame_buf.reset(new (std::nothrow) uint8_t[wire::kFrameBufSize]);
  device->packet_buf.reset(new (std::nothrow) uint8_t[wire::kPacketBufSize]);
  device->transfer.reset(libusb_alloc_transfer(0));
  if (!device->frame_buf || !device->packet_buf || !device->transfer) return nullptr;
  device->frame_buf_size = wire::kFrameBufSize;
  device->packet_buf_size = wire::kPacketBufSize;
  return device;
}

uint32_t Layer0_SendFrame(TarnDevice* device, uint16_t type, uint64_t length) {
  // The packet always comes from packet_buf, which fits a frame by size.
  length = std::min(length, device->packet_buf_size);
  if (length) std::memcpy(FramePayload(device), device->packet_buf.get(), length);
  return Layer0_SendFrameInPlace(device, type, length);
}

uint32_t Layer0_SendFrameInPlace(TarnDevice* device, uint16_t type, uint64_t length) {
  Layer0_StartSend(device, device->frame_buf.get(), type, length);
  return Layer0_FinishSend(device);
}

void Layer0_StartSend(TarnDevice* device, uint8_t* frame, uint16_t type, uint64_t length) {
  length = std::min(length, device->packet_buf_size);
  wire::FrameHeader header;
  header.type = type;
  header.length = static_cast<uint32_t>(length);
  wire::EncodeFrameHeader(header, {frame, wire::kFrameHeaderSize});
  const uint64_t body = wire::kFrameHeaderSize + length;
  wire::ByteWriter fcs(frame + body, wire::kFcsSize);
  fcs.U32(wire::FrameCheck({frame, body}));
  StartBulkTransfer(device, device->ep_out, frame, static_cast<int>(body + wire::kFcsSize), TransferTimeoutMs());
}

uint32_t Layer0_FinishSend(TarnDevice* device) {
  int sent = 0;
  const int e = WaitBulkTransfer(device, &sent);
  if (e == LIBUSB_ERROR_TIMEOUT) device->purge_pending = true;
  if (e != 0) return UsbErrorCode(e);
  return TARNUSB_OK;
}

namespace {

// The checks of a received frame. In place, the payload stays where it is
// and no destination is written.
uint32_t CheckFrame(const uint8_t* frame, uint64_t n, uint16_t* type, uint8_t* dest, uint64_t capacity,
                    uint64_t* length, bool in_place) {
  if (n < wire::kFrameHeaderSize) {
    LogMessage(kLogErr, "Invalid L0 frame received : frame too short, len = %d", static_cast<int>(n));
    return TARNUSB_E_FRAME;
  }
  wire::FrameHeader header;
  wire::DecodeFrameHeader({frame, wire::kFrameHeaderSize}, &header);
  if (header.sof0 != wire::kSof0 || header.sof1 != wire::kSof1) {
    LogMessage(kLogErr,
               "Invalid L0 frame received : start-of-frame marker mismatch, received = { 0x%02X, 0x%02X }",
               header.sof0, header.sof1);
    return TARNUSB_E_FRAME;
  }
  *type = header.type;
  *length = header.length;
  const uint64_t payload_len = header.length;
  const int64_t effective = static_cast<int64_t>(n) - static_cast<int64_t>(wire::kFrameOverhead);
  if (effective < static_cast<int64_t>(payload_len)) {
    LogMessage(kLogErr,
               "Invalid L0 frame received : payload length mismatch, header-length = %d, effective-length = %d",
               static_cast<int32_t>(header.length), static_cast<int>(effective));
    return TARNUSB_E_FRAME;
  }
  if (!in_place && capacity < payload_len) {
    LogMessage(kLogWrn,
               "Provided buffer is too small to contain all the data actually received as layer-0 paylod, "
               "received = %lld, buffer-length = %llu",
               static_cast<long long>(payload_len), static_cast<unsigned long long>(capacity));
  }
  const uint64_t copy = std::min(payload_len, capacity);
  if (!in_place && copy) std::memcpy(dest, frame + wire::kFrameHeaderSize, copy);

  const uint64_t body = wire::kFrameHeaderSize + payload_len;
  wire::ByteReader fcs_reader(frame + body, wire::kFcsSize);
  const uint32_t fcs = fcs_reader.U32();
  const uint32_t computed = wire::FrameCheck({frame, body});
  if (fcs != computed) {
    LogMessage(kLogErr, "Invalid L0 frame received : fcs mismatch, header-fcs = 0x%04X, computed-fcs = 0x%04X", fcs,
               computed);
    return TARNUSB_E_FRAME;
  }
  if (n > body + wire::kFcsSize) {
    LogMessage(kLogWrn, "Unexpected data after the end of a valid L0 frame, extra-bytes = %lld",
               static_cast<long long>(n - body - wire::kFcsSize));
  }
  LogMessage(kLogDbg, "Valid L0 frame received, type = %d, length = %lld", header.type,
             static_cast<long long>(payload_len));
  return TARNUSB_OK;
}

}  // namespace

uint32_t Layer0_CheckReceivedFrame(const uint8_t* frame, uint64_t n, uint16_t* type, uint8_t* dest,
                                   uint64_t capacity, uint64_t* length) {
  return CheckFrame(frame, n, type, dest, capacity, length, false);
}

namespace {

// Waits for the frame receive started last; 0 or 200 - e, logged.
uint32_t FinishReceive(TarnDevice* device, uint64_t* n) {
  int received = 0;
  const int e = WaitBulkTransfer(device, &received);
  if (e != 0) {
    // A time-out can leave the answer, or the rest of it, still coming.
    if (e == LIBUSB_ERROR_TIMEOUT) device->purge_pending = true;
    LogMessage(kLogErr, "Errore receiving L0 frame, err = %d", e);
    return UsbErrorCode(e);
  }
  *n = std::min<uint64_t>(static_cast<uint64_t>(std::max(received, 0)), device->frame_buf_size);
  return TARNUSB_OK;
}

}  // namespace

void Layer0_StartReceive(TarnDevice* device, uint8_t* frame) {
  // The whole frame buffer is offered, not just the announced size: the
  // scanner ends each frame with its transfer, and a frame longer than
  // announced is then read whole and judged here, instead of babbling the
  // transfer or leaving its tail queued for the next exchange.
  // The time-out is the transfer's own, so that it holds whether the frame
  // is waited for here or by libusb's event handling.
  StartBulkTransfer(device, device->ep_in, frame, static_cast<int>(device->frame_buf_size), TransferTimeoutMs());
}

uint32_t Layer0_FinishReceiveInPlace(TarnDevice* device, uint16_t* type, const uint8_t** payload, uint64_t* length) {
  uint8_t* frame = device->started.data;
  uint64_t n = 0;
  if (const uint32_t r = FinishReceive(device, &n); r != TARNUSB_OK) return r;
  *payload = frame + wire::kFrameHeaderSize;
  return CheckFrame(frame, n, type, nullptr, 0, length, true);
}

uint32_t Layer0_ReceiveFrame(TarnDevice* device, uint16_t* type, uint64_t /*expected*/, uint8_t* dest,
                             uint64_t capacity, uint64_t* length) {
  Layer0_StartReceive(device, device->frame_buf.get());
  uint64_t n = 0;
  if (const uint32_t r = FinishReceive(device, &n); r != TARNUSB_OK) return r;
  return Layer0_CheckReceivedFrame(device->frame_buf.get(), n, type, dest, capacity, length);
}

void Layer0_ReceivePurge(TarnDevice* device) {
  for (;;) {
    int received = 0;
    const int e = BulkTransfer(device, device->ep_in, device->frame_buf.get(),
                               static_cast<int>(device->frame_buf_size), &received, 200);
    if (e != 0) return;
    LogMessage(kLogDbg, "Layer0_ReceivePurge : %d bytes discarded", received);
  }
}

}  // namespace tarn::link
