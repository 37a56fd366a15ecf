// SPDX-License-Identifier: MIT
#include "fuzz/link/link_receive_fuzz.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz/poison.h"
#include "link/layers.h"
#include "link/library_context.h"
#include "tests/link/scripted_transport.h"
#include "wire/link_codec.h"

namespace tarn::link::fuzz {
namespace {

// Hands out the input's frames one IN transfer at a time. The part of the
// area a transfer was offered (frame_buf or the message buffer) that it did
// not fill is poisoned, so a read beyond the received bytes is caught
// although it stays inside the buffer.
class InputTransport final : public FrameTransport {
 public:
  int Transfer(uint8_t endpoint, uint8_t* data, int length, int* transferred, unsigned int) override {
    *transferred = 0;
    if (!(endpoint & 0x80)) return 0;
    TARN_UNPOISON(data, static_cast<size_t>(length));
    if (next >= frames.size()) return LIBUSB_ERROR_TIMEOUT;
    const auto& f = frames[next++];
    if (f.size() > static_cast<size_t>(length)) return LIBUSB_ERROR_OVERFLOW;
    if (!f.empty()) std::memcpy(data, f.data(), f.size());
    TARN_POISON(data + f.size(), static_cast<size_t>(length) - f.size());
    *transferred = static_cast<int>(f.size());
    return 0;
  }
  std::vector<std::vector<uint8_t>> frames;
  size_t next = 0;
};

TarnDevice* Device() {
  static std::unique_ptr<TarnDevice> device = [] {
    auto d = NewTarnDevice();
    d->ep_in = 0x81;
    d->ep_out = 0x01;
    return d;
  }();
  return device.get();
}

const uint64_t kCapacities[] = {0, 1, 10, 11, 82, 1000, 2097630, wire::kMaxExchangePayload};

}  // namespace

void RunReceiveInput(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const int mode = data[0] % 3;
  const uint64_t capacity = kCapacities[data[1] % std::size(kCapacities)];
  InputTransport transport;
  size_t pos = 2;
  while (pos < size && transport.frames.size() < 64) {
    size_t n = size - pos;
    if (n >= 3) {
      const size_t want = data[pos] | (data[pos + 1] << 8) | (static_cast<size_t>(data[pos + 2]) << 16);
      pos += 3;
      n = std::min(want, size - pos);
    } else {
      pos += n;
      n = 0;
    }
    transport.frames.emplace_back(data + pos, data + pos + n);
    pos += n;
  }

  if (mode == 0) {
    const auto& f = transport.frames.empty() ? std::vector<uint8_t>{} : transport.frames[0];
    std::vector<uint8_t> exact(f);  // the frame alone, so any overread is outside it
    std::vector<uint8_t> dest(std::min<uint64_t>(capacity, wire::kPacketBufSize));
    uint16_t type;
    uint64_t length;
    Layer0_CheckReceivedFrame(exact.data(), exact.size(), &type, dest.data(), dest.size(), &length);
    return;
  }

  TarnDevice* device = Device();
  device->transport = &transport;
  device->last_packet_id = 0;
  device->last_cmd_id = 0;  // the request carries cmd_id 1
  if (mode == 1) {
    uint16_t payload_type;
    uint64_t total;
    bool present, ok;
    const uint64_t cap = std::min<uint64_t>(capacity + wire::kLayer2HeaderSize, wire::kMessageBufferSize);
    Layer1_ReceivePacket(device, &payload_type, cap, cap, &total, &present, &ok);
  } else {
    static std::vector<uint8_t> recv(wire::kMaxExchangePayload);
    uint64_t received = 0;
    uint32_t status = 0;
    Layer2_HandleGenericCommand(device, 0x21, nullptr, 0, false, recv.data(), capacity, &received, &status);
  }
  TARN_UNPOISON(device->frame_buf.get(), device->frame_buf_size);
  TARN_UNPOISON(MessageBuffer() - kMessageLead, kMessageLead + wire::kMessageBufferSize + kMessageTail);
  device->transport = nullptr;
}

}  // namespace tarn::link::fuzz
