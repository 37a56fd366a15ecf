// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cstring>

#include "link/layers.h"
#include "link/library_context.h"
#include "link/log.h"
#include "wire/link_codec.h"

namespace tarn::link {

namespace {

// Copies message bytes [offset, offset + n) out of `parts`.
void ReadParts(const MessageParts& parts, uint64_t offset, uint8_t* out, uint64_t n) {
  if (offset < parts.head_size) {
    const uint64_t k = std::min(n, parts.head_size - offset);
    std::memcpy(out, parts.head + offset, k);
    out += k;
    offset += k;
    n -= k;
  }
  if (n) std::memcpy(out, parts.rest + (offset - parts.head_size), n);
}

uint32_t PartsCrc32(const MessageParts& parts, uint64_t length) {
  const uint64_t head = std::min(length, parts.head_size);
  uint32_t crc = wire::Crc32Update(parts.head, head, 0);
  if (length > head) crc = wire::Crc32Update(parts.rest, length - head, crc);
  return crc;
}

uint64_t CutLength(uint64_t length) {
  if (length <= wire::kMaxMessageSize) return length;
  LogMessage(kLogWrn, "Parameter buff_size = %llu exceeds maximum value %llu", static_cast<unsigned long long>(length),
             static_cast<unsigned long long>(wire::kMaxMessageSize));
  return wire::kMaxMessageSize;
}

}  // namespace

uint32_t Layer1_SendPacket(TarnDevice* device, uint64_t length, bool use_crc) {
  length = CutLength(length);
  // The message lives in the message buffer; never read past it.
  if (length > wire::kMessageBufferSize) return TARNUSB_E_STATE;
  return Layer1_SendMessage(device, MessageParts{MessageBuffer(), length, nullptr}, length, use_crc, nullptr);
}

uint32_t Layer1_SendMessage(TarnDevice* device, const MessageParts& parts, uint64_t length, bool use_crc,
                            uint8_t* spare_frame) {
  length = CutLength(length);
  const uint64_t packet_count = wire::PacketCount(length);
  const uint32_t packet_id = device->last_packet_id.fetch_add(1) + 1;
  const uint32_t crc = use_crc ? PartsCrc32(parts, length) : 0;

  // Each packet is built where layer 0 sends it from; with a spare frame
  // buffer, in frame_buf and the spare by turns, the next one while the one
  // before is on its way. A packet is sent only after the one before it
  // went out, as always.
  uint8_t* const frames[2] = {device->frame_buf.get(), spare_frame != nullptr ? spare_frame : device->frame_buf.get()};
  bool in_flight = false;
  uint64_t offset = 0;
  for (uint64_t seq = 0; seq < packet_count; ++seq) {
    uint8_t* const frame = frames[seq % 2];
    uint8_t* const packet = frame + wire::kFrameHeaderSize;
    if (in_flight && spare_frame == nullptr) {
      in_flight = false;
      if (const uint32_t r = Layer0_FinishSend(device); r != TARNUSB_OK) return r;
    }
    const uint64_t header_size = seq == 0 ? wire::kFirstPacketHeaderSize : wire::kNextPacketHeaderSize;
    const uint64_t data_len = std::min(device->packet_buf_size - header_size, length - offset);
    if (seq == 0) {
      wire::FirstPacketHeader h;
      h.packet_id = packet_id;
      h.seq = 0;
      h.packet_length = static_cast<uint32_t>(data_len);
      h.total_length = static_cast<uint32_t>(length);
      h.packet_count = static_cast<uint16_t>(packet_count);
      h.payload_type = wire::kPayloadTypeRequest;
      h.crc = crc;
      wire::EncodeFirstPacketHeader(h, {packet, header_size});
    } else {
      wire::NextPacketHeader h;
      h.packet_id = packet_id;
      h.seq = static_cast<uint16_t>(seq);
      h.packet_length = static_cast<uint32_t>(data_len);
      wire::EncodeNextPacketHeader(h, {packet, header_size});
    }
    if (data_len) ReadParts(parts, offset, packet + header_size, data_len);
    offset += data_len;
    if (in_flight) {
      in_flight = false;
      if (const uint32_t r = Layer0_FinishSend(device); r != TARNUSB_OK) return r;
    }
    Layer0_StartSend(device, frame, seq == 0 ? wire::kFrameTypeFirst : wire::kFrameTypeNext, header_size + data_len);
    in_flight = true;
  }
  return in_flight ? Layer0_FinishSend(device) : TARNUSB_OK;
}

namespace {

// What the headers of a frame read in place overwrite: the last bytes in
// front of its packet's data, which belong to the packet before (or, for a
// short one, to the packets before it). Kept aside while the frame is on its
// way and put back once its headers have been read.
struct KeptBytes {
  static constexpr uint64_t kSize = wire::kFrameHeaderSize + wire::kNextPacketHeaderSize;
  uint8_t bytes[kSize];
  uint8_t* at = nullptr;  // null: nothing kept
  // A receive that fails while bytes are kept puts them back too, so that
  // what was lent (see PayloadLoan) can be returned.
  ~KeptBytes() {
    if (at != nullptr) std::memcpy(at, bytes, kSize);
  }
};

// Exchanges the contents of two separate ranges of n bytes.
void SwapBytes(uint8_t* a, uint8_t* b, uint64_t n) {
  constexpr uint64_t kBlock = 4096;
  alignas(64) uint8_t block[kBlock];
  while (n) {
    const uint64_t k = std::min(n, kBlock);
    std::memcpy(block, a, k);
    std::memcpy(a, b, k);
    std::memcpy(b, block, k);
    a += k;
    b += k;
    n -= k;
  }
}

// Where the frame of the packet whose data starts at message offset `offset`
// is read: in place, so that the data lands at its offset, while the whole
// frame fits behind it; else (only for a message longer than the message
// buffer, whose data past it is not kept) into frame_buf.
uint8_t* FrameFor(TarnDevice* device, uint64_t offset, uint64_t header_size) {
  if (offset > wire::kMessageBufferSize) return device->frame_buf.get();
  static_assert(wire::kFrameHeaderSize + wire::kFirstPacketHeaderSize <= kMessageLead);
  static_assert(wire::kFrameBufSize <= kMessageTail);
  return MessageBuffer() + offset - header_size - wire::kFrameHeaderSize;
}

}  // namespace

// Every frame is read where its packet's data belongs in the message buffer
// (see FrameFor), so the message is assembled without a copy. The next
// frame is asked for as soon as a packet has passed its checks, and the CRC
// of its data runs while that frame arrives.
uint32_t Layer1_ReceivePacket(TarnDevice* device, uint16_t* payload_type, uint64_t /*expected*/, uint64_t capacity,
                              uint64_t* total_length, bool* crc_present, bool* crc_ok) {
  return Layer1_ReceiveMessage(device, payload_type, capacity, total_length, crc_present, crc_ok, nullptr);
}

uint32_t Layer1_ReceiveMessage(TarnDevice* device, uint16_t* payload_type, uint64_t capacity, uint64_t* total_length,
                               bool* crc_present, bool* crc_ok, PayloadLoan* loan) {
  capacity = std::min(capacity, wire::kMessageBufferSize);
  uint8_t* const message = MessageBuffer();
  wire::FirstPacketHeader first;
  uint64_t packet_count = 1;
  uint64_t sum = 0;  // also where the next packet's data belongs
  uint32_t running_crc = 0;
  KeptBytes kept;
  uint8_t* frame = FrameFor(device, 0, wire::kFirstPacketHeaderSize);
  Layer0_StartReceive(device, frame);
  for (uint64_t seq = 0; seq < packet_count; ++seq) {
    const uint64_t h = seq == 0 ? wire::kFirstPacketHeaderSize : wire::kNextPacketHeaderSize;
    uint16_t frame_type = 0;
    uint64_t frame_len = 0;
    const uint8_t* packet = nullptr;
    const uint32_t r = Layer0_FinishReceiveInPlace(device, &frame_type, &packet, &frame_len);
    if (r != TARNUSB_OK) return r;
    // Only what packet_buf holds counts as received.
    frame_len = std::min(frame_len, device->packet_buf_size);

    const uint16_t want_type = seq == 0 ? wire::kFrameTypeFirst : wire::kFrameTypeNext;
    if (frame_type != want_type) {
      LogMessage(kLogErr, "Received wrong layer-1 packet type, expected-type = %d, received-type = %d", want_type,
                 frame_type);
      return TARNUSB_E_PACKET;
    }
    if (frame_len < h) {
      LogMessage(kLogErr, "Received layer-1 runt packet, min-expected-length = %d, received-len = %d",
                 static_cast<int>(h), static_cast<int>(frame_len));
      return TARNUSB_E_PACKET;
    }
    uint16_t header_seq = 0;
    uint32_t packet_length = 0;
    if (seq == 0) {
      wire::DecodeFirstPacketHeader({packet, h}, &first);
      packet_count = first.packet_count;
      header_seq = first.seq;
      packet_length = first.packet_length;
    } else {
      wire::NextPacketHeader next;
      wire::DecodeNextPacketHeader({packet, h}, &next);
      if (next.packet_id != first.packet_id) {
        LogMessage(kLogErr, "Received unexpected packet-id, expected-id = %d, received-id = %d",
                   static_cast<int32_t>(first.packet_id), static_cast<int32_t>(next.packet_id));
        return TARNUSB_E_PACKET;
      }
      header_seq = next.seq;
      packet_length = next.packet_length;
    }
    if (header_seq != seq) {
      LogMessage(kLogErr, "Received out-of-sequence layer-1 packet type, expected-seq = %d, received-seq = %d",
                 static_cast<int>(seq), header_seq);
      return TARNUSB_E_PACKET;
    }
    if (packet_length != frame_len - h) {
      LogMessage(kLogErr, "Received size-mismatched layer-1 packet type, header-len = %d, received-len = %d",
                 static_cast<int32_t>(packet_length), static_cast<int>(frame_len - h));
      return TARNUSB_E_PACKET;
    }
    if (seq == 0 && packet_count > 1) {
      // Every further packet carries at least one byte of the message, so
      // a count above what is left of the total cannot complete: refuse it
      // now rather than wait for packets that will not come.
      const uint64_t rest = first.total_length - std::min<uint64_t>(packet_length, first.total_length);
      if (packet_count - 1 > rest) {
        LogMessage(kLogErr,
                   "Received layer-1 packet count that cannot carry the total length, packet-count = %d, "
                   "total-length = %d",
                   static_cast<int>(packet_count), static_cast<int32_t>(first.total_length));
        return TARNUSB_E_PACKET;
      }
    }
    // The headers are read: what they overwrote is the packet before's.
    if (kept.at != nullptr) {
      std::memcpy(kept.at, kept.bytes, KeptBytes::kSize);
      kept.at = nullptr;
    }
    const uint8_t* const data = packet + h;
    sum += packet_length;
    // The message buffer holds at most `capacity` bytes of the message; the
    // rest may pass through it but is not kept.
    bool crc_pending = first.crc != 0;
    if (seq + 1 < packet_count) {
      uint8_t* const next_frame = FrameFor(device, sum, wire::kNextPacketHeaderSize);
      if (next_frame != device->frame_buf.get()) {
        kept.at = next_frame;
        std::memcpy(kept.bytes, kept.at, KeptBytes::kSize);
      } else if (frame == next_frame && crc_pending) {
        running_crc = wire::Crc32Update(data, packet_length, running_crc);  // before it is overwritten
        crc_pending = false;
      }
      frame = next_frame;
      Layer0_StartReceive(device, frame);
    }
    if (crc_pending) {
      // The data the next frame's headers do not overwrite, then the kept
      // bytes that are this packet's.
      const uint64_t tail = kept.at != nullptr ? std::min<uint64_t>(packet_length, KeptBytes::kSize) : 0;
      running_crc = wire::Crc32Update(data, packet_length - tail, running_crc);
      if (tail) running_crc = wire::Crc32Update(kept.bytes + KeptBytes::kSize - tail, tail, running_crc);
    }
    if (loan != nullptr && kept.at != nullptr) {
      // While the next frame arrives, this packet's part of the payload
      // trades places with the destination's bytes: the part the next
      // frame's headers will not overwrite in the message buffer, the rest
      // in the kept bytes, which go back there once those headers are read.
      const uint64_t offset = sum - packet_length;
      const uint64_t lo = std::max(offset, loan->offset);
      const uint64_t hi = std::min(sum, loan->offset + loan->size);
      if (lo < hi) {
        const uint64_t kept_from = sum - KeptBytes::kSize;  // may wrap below 0: compared only through `lo`
        const uint64_t direct_hi = sum >= KeptBytes::kSize ? std::min(hi, std::max(lo, kept_from)) : lo;
        SwapBytes(message + lo, loan->data + (lo - loan->offset), direct_hi - lo);
        if (hi > direct_hi)
          SwapBytes(kept.bytes + (direct_hi + KeptBytes::kSize - sum), loan->data + (direct_hi - loan->offset),
                    hi - direct_hi);
        loan->lent = hi - loan->offset;
      }
    }
  }

  if (sum != first.total_length) {
    LogMessage(kLogErr,
               "The sum of lengths of sequence packets mismatches the expected length, expected-length = %d, "
               "computed-length = %llu",
               static_cast<int32_t>(first.total_length), static_cast<unsigned long long>(sum));
    return TARNUSB_E_PACKET;
  }
  if (capacity < first.total_length) {
    LogMessage(kLogWrn,
               "Provided buffer is too small to contain all the data actually received as layer-1 paylod, received = "
               "%d, buffer-length = %llu",
               static_cast<int32_t>(first.total_length), static_cast<unsigned long long>(capacity));
  }
  if (first.crc != running_crc) {
    LogMessage(kLogWrn, "Receied packet has mismatching CRC32, expected-crc = %08X, received-crc = %08X", first.crc,
               running_crc);
  }
  *payload_type = first.payload_type;
  *total_length = first.total_length;
  *crc_present = first.crc != 0;
  *crc_ok = first.crc == running_crc;
  return TARNUSB_OK;
}

}  // namespace tarn::link
