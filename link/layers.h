// SPDX-License-Identifier: MIT
// The three protocol layers as the host runs them. All run only while the
// calling thread holds the monitor; they use the device's frame and packet
// buffers and the one message buffer.
//
// Layer 0 puts one packet into one frame and one frame into one bulk
// transfer; layer 1 cuts a message into numbered packets and reassembles
// it; layer 2 wraps a command in a request and checks its response.
#pragma once

#include <cstdint>

#include "link/tarn_device.h"
#include "wire/link_codec.h"

namespace tarn::link {

// ---- layer 0 -------------------------------------------------------------

// Sends the `length` bytes of packet_buf as one frame of `type`. 0 or 200 - e.
uint32_t Layer0_SendFrame(TarnDevice* device, uint16_t type, uint64_t length);

// Receives one frame and copies its payload (at most `capacity` bytes) to
// `dest`. 0, 51 or 200 - e. `type` and `length` are written as soon as the
// header has been read, also when a later check fails.
uint32_t Layer0_ReceiveFrame(TarnDevice* device, uint16_t* type, uint64_t expected, uint8_t* dest,
                             uint64_t capacity, uint64_t* length);

// Judges the `received` bytes of `frame` as a frame, as Layer0_ReceiveFrame
// does after its transfer: same checks, copies and log lines.
uint32_t Layer0_CheckReceivedFrame(const uint8_t* frame, uint64_t received, uint16_t* type, uint8_t* dest,
                                   uint64_t capacity, uint64_t* length);

// Receives one frame into `frame` (frame_buf_size bytes) while the caller
// works, and leaves its payload there, at *payload; same checks and log
// lines as Layer0_ReceiveFrame. Every start is followed by its finish.
void Layer0_StartReceive(TarnDevice* device, uint8_t* frame);
uint32_t Layer0_FinishReceiveInPlace(TarnDevice* device, uint16_t* type, const uint8_t** payload, uint64_t* length);

// Sends the frame whose `length` payload bytes are already in frame_buf
// behind the header's place: writes header and frame check around them.
uint32_t Layer0_SendFrameInPlace(TarnDevice* device, uint16_t type, uint64_t length);

// The same in two steps, for a frame built in `frame` (frame_buf_size
// bytes): the caller works while it is sent; every start is followed by its
// finish.
void Layer0_StartSend(TarnDevice* device, uint8_t* frame, uint16_t type, uint64_t length);
uint32_t Layer0_FinishSend(TarnDevice* device);

// Where a frame's payload starts in frame_buf.
inline uint8_t* FramePayload(TarnDevice* device) { return device->frame_buf.get() + wire::kFrameHeaderSize; }

// Reads and drops whatever the scanner still has queued (200 ms per read).
void Layer0_ReceivePurge(TarnDevice* device);

// ---- layer 1 -------------------------------------------------------------

// Sends the first `length` bytes of the message buffer. 0 or 200 - e.
uint32_t Layer1_SendPacket(TarnDevice* device, uint64_t length, bool use_crc);

// Receives one message into the message buffer, keeping at most `capacity`
// bytes. 0, 51, 52 or 200 - e. A CRC mismatch is reported, not refused.
// The frames are read straight into the message buffer, so its bytes past
// `capacity` (and the areas around it) are not kept either.
uint32_t Layer1_ReceivePacket(TarnDevice* device, uint16_t* payload_type, uint64_t expected, uint64_t capacity,
                              uint64_t* total_length, bool* crc_present, bool* crc_ok);

// The caller's buffer for the payload of a message being received: `size`
// bytes at `data` for message bytes [offset, offset + size). While a later
// frame arrives, the payload received so far trades places with the
// buffer's bytes ([offset, offset + lent) of the message buffer then hold
// what the buffer held), so that no copy is left for the end but the last
// packet's. Whoever lends must give back: copy the lent bytes back to
// `data` if the message is not taken.
struct PayloadLoan {
  uint8_t* data = nullptr;
  uint64_t offset = 0;
  uint64_t size = 0;
  uint64_t lent = 0;
};

// Layer1_ReceivePacket with a loan (may be null).
uint32_t Layer1_ReceiveMessage(TarnDevice* device, uint16_t* payload_type, uint64_t capacity, uint64_t* total_length,
                               bool* crc_present, bool* crc_ok, PayloadLoan* loan);

// A message in two pieces: its first head_size bytes at `head`, the rest at
// `rest`. Layer 2 keeps its request header apart from the caller's payload
// this way, so that neither is copied into the message buffer first.
struct MessageParts {
  uint8_t* head = nullptr;
  uint64_t head_size = 0;
  uint8_t* rest = nullptr;
};

// Sends a message of `length` bytes read from `parts`, each packet built in
// place in frame_buf. Same packets and results as Layer1_SendPacket.
// `spare_frame`, if given, is frame_buf_size bytes apart from `parts`: the
// next packet is built there while the one before is sent.
uint32_t Layer1_SendMessage(TarnDevice* device, const MessageParts& parts, uint64_t length, bool use_crc,
                            uint8_t* spare_frame);

// ---- layer 2 -------------------------------------------------------------

// One request and its response. TARNUSB_OK, TARNUSB_E_DEVICE_STATUS,
// TARNUSB_E_STATE, TARNUSB_E_ARGUMENT, TARNUSB_E_CRC, TARNUSB_E_RESPONSE or a
// code of layers 0 and 1. `dev_status` receives the scanner's status whenever a response
// with the right identification arrived (0 on success).
uint32_t Layer2_HandleGenericCommand(TarnDevice* device, uint8_t cmd_type, const void* send_buff,
                                     uint64_t send_buff_size, bool use_crc, void* recv_buff,
                                     uint64_t recv_buff_size, uint64_t* received_size, uint32_t* dev_status);

}  // namespace tarn::link
