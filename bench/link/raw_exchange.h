// SPDX-License-Identifier: MIT
// One command exchange by hand on a libusb handle, for the benchmarks that
// set the library beside raw transfers of the same frames: request frames
// built once, their ids patched in place for every exchange, every answer
// frame read into one buffer and left there (never copied).
#pragma once

#include <libusb.h>

#include <algorithm>
#include <vector>

#include "tests/link/message_frames.h"
#include "wire/link_codec.h"

namespace tarn::bench {

struct RawExchange {
  libusb_device_handle* handle = nullptr;
  uint8_t ep_in = 0x81;
  uint8_t ep_out = 0x01;
  std::vector<uint8_t> in = std::vector<uint8_t>(wire::kFrameBufSize);
  int read_size = static_cast<int>(wire::kFrameBufSize);  // what each IN transfer asks for
  uint32_t packet_id = 0x1000;
  uint32_t cmd_id = 0x2000;

  // The frames of one request message.
  // With `with_crc`, the first header carries the message's CRC-32 as built
  // (the cmd_id patched in later is not covered: the scanner checks it the
  // same way, and the raw side spends nothing on it).
  static std::vector<std::vector<uint8_t>> Frames(uint8_t cmd, const std::vector<uint8_t>& payload,
                                                  uint32_t recv_size, bool with_crc = false) {
    std::vector<uint8_t> message(wire::kLayer2HeaderSize + payload.size());
    wire::EncodeLayer2Header({cmd, 0, recv_size}, message);
    std::copy(payload.begin(), payload.end(), message.begin() + wire::kLayer2HeaderSize);
    return link::testing::MessageFrames(message, 0, wire::kPayloadTypeRequest, with_crc);
  }

  // Frames out, then frames in until the answer's packet count is reached.
  bool Exchange(std::vector<std::vector<uint8_t>>& frames) {
    ++packet_id;
    ++cmd_id;
    for (auto& f : frames) wire::ByteWriter(f.data() + wire::kFrameHeaderSize, 4).U32(packet_id);
    wire::ByteWriter(frames[0].data() + wire::kFrameHeaderSize + wire::kFirstPacketHeaderSize + 2, 4).U32(cmd_id);
    int moved = 0;
    for (auto& f : frames)
      if (libusb_bulk_transfer(handle, ep_out, f.data(), static_cast<int>(f.size()), &moved, 0) != 0) return false;
    uint64_t packets = 1;
    for (uint64_t seq = 0; seq < packets; ++seq) {
      if (libusb_bulk_transfer(handle, ep_in, in.data(), read_size, &moved, 0) != 0) return false;
      if (seq == 0) packets = wire::ByteReader(in.data() + wire::kFrameHeaderSize + 14, 2).U16();
    }
    return true;
  }
};

}  // namespace tarn::bench
