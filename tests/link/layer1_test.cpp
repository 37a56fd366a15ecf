// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "link/layers.h"
#include "link/library_context.h"
#include "tests/link/log_capture.h"
#include "tests/link/scripted_transport.h"

namespace tarn::link {
namespace {

using testing::Frame;
using testing::LogCapture;
using testing::MessageFrames;
using testing::ScriptedTransport;

std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 11));
  return v;
}

struct Received {
  uint32_t result;
  uint16_t payload_type = 0;
  uint64_t total_length = 0;
  bool crc_present = false;
  bool crc_ok = false;
};

Received Receive(TarnDevice* device, uint64_t capacity) {
  Received r{};
  r.result = Layer1_ReceivePacket(device, &r.payload_type, capacity, capacity, &r.total_length, &r.crc_present,
                                  &r.crc_ok);
  return r;
}

TEST(Layer1Send, TenByteMessageIsOnePacketInA44ByteFrame) {
  ScriptedTransport t;
  auto device = testing::ScriptedDevice(&t, /*packet_id=*/41);
  const auto message = Pattern(10);
  std::memcpy(MessageBuffer(), message.data(), message.size());
  ASSERT_EQ(Layer1_SendPacket(device.get(), 10, false), TARNUSB_OK);
  ASSERT_EQ(t.sent.size(), 1u);
  EXPECT_EQ(t.sent[0].size(), 44u);
  EXPECT_EQ(t.sent[0], MessageFrames(message, 42, wire::kPayloadTypeRequest)[0]);
  ASSERT_EQ(Layer1_SendPacket(device.get(), 10, true), TARNUSB_OK);
  wire::FirstPacketHeader h;
  ASSERT_TRUE(wire::DecodeFirstPacketHeader(std::span<const uint8_t>(t.sent[1]).subspan(8), &h));
  EXPECT_EQ(h.packet_id, 43u);
  EXPECT_EQ(h.crc, wire::Crc32Update(message.data(), 10, 0));
}

TEST(Layer1Send, SegmentsLargeMessagesIntoNumberedPackets) {
  for (uint64_t length : {uint64_t{2097630}, uint64_t{2097631}, wire::kMessageBufferSize}) {
    SCOPED_TRACE(length);
    ScriptedTransport t;
    auto device = testing::ScriptedDevice(&t, 7);
    const auto message = Pattern(length, 3);
    std::memcpy(MessageBuffer(), message.data(), message.size());
    ASSERT_EQ(Layer1_SendPacket(device.get(), length, true), TARNUSB_OK);
    ASSERT_EQ(t.sent.size(), wire::PacketCount(length));
    EXPECT_EQ(t.sent, MessageFrames(message, 8, wire::kPayloadTypeRequest, true));
    for (const auto& f : t.sent) EXPECT_LE(f.size(), wire::kFrameBufSize);
  }
}

TEST(Layer1Send, StopsAtTheFirstFailedFrame) {
  ScriptedTransport t;
  auto device = testing::ScriptedDevice(&t);
  t.out_error = LIBUSB_ERROR_PIPE;
  EXPECT_EQ(Layer1_SendPacket(device.get(), 3000000, false), TARNUSB_E_LIBUSB_BASE - LIBUSB_ERROR_PIPE);
  EXPECT_EQ(t.sent.size(), 1u);
}

TEST(Layer1Send, CutsOversizedLengthWithWarning) {
  ScriptedTransport t;
  auto device = testing::ScriptedDevice(&t);
  LogCapture log(TARNUSB_LOG_WRN);
  // The cut value still exceeds the message buffer, so nothing is sent.
  EXPECT_EQ(Layer1_SendPacket(device.get(), 20000000, false), TARNUSB_E_STATE);
  EXPECT_TRUE(log.Has("WRN Parameter buff_size = 20000000 exceeds maximum value 10485760"));
  EXPECT_TRUE(t.sent.empty());
}

TEST(Layer1Receive, ReassemblesAndChecksCrc) {
  for (uint64_t length : {uint64_t{0}, uint64_t{10}, uint64_t{2097631}, wire::kMessageBufferSize}) {
    for (bool crc : {false, true}) {
      SCOPED_TRACE(::testing::Message() << length << " crc " << crc);
      ScriptedTransport t;
      auto device = testing::ScriptedDevice(&t);
      const auto message = Pattern(length, 9);
      t.QueueAll(MessageFrames(message, 0x1234, wire::kPayloadTypeResponse, crc));
      const Received r = Receive(device.get(), wire::kMessageBufferSize);
      ASSERT_EQ(r.result, TARNUSB_OK);
      EXPECT_EQ(r.payload_type, wire::kPayloadTypeResponse);
      EXPECT_EQ(r.total_length, length);
      EXPECT_EQ(r.crc_present, crc && length > 0);
      EXPECT_TRUE(r.crc_ok);
      EXPECT_TRUE(length == 0 || std::memcmp(MessageBuffer(), message.data(), length) == 0);
      EXPECT_TRUE(t.in.empty());
    }
  }
}

TEST(Layer1Receive, PacketCountZeroEndsAfterTheFirstPacket) {
  ScriptedTransport t;
  auto device = testing::ScriptedDevice(&t);
  auto frames = MessageFrames(Pattern(10), 5);
  frames[0][8 + 14] = 0;  // packet_count
  t.QueueAll(frames);
  EXPECT_EQ(Receive(device.get(), 100).result, TARNUSB_OK);
}

TEST(Layer1Receive, WrongCrcIsDeliveredWithWarning) {
  ScriptedTransport t;
  auto device = testing::ScriptedDevice(&t);
  auto frames = MessageFrames(Pattern(10), 5, wire::kPayloadTypeResponse, true);
  const uint32_t good = wire::Crc32Update(Pattern(10).data(), 10, 0);
  frames[0][8 + 18] ^= 0x01;
  t.QueueAll(frames);
  LogCapture log(TARNUSB_LOG_WRN);
  const Received r = Receive(device.get(), 100);
  EXPECT_EQ(r.result, TARNUSB_OK);
  EXPECT_TRUE(r.crc_present);
  EXPECT_FALSE(r.crc_ok);
  char line[128];
  std::snprintf(line, sizeof line, "WRN Receied packet has mismatching CRC32, expected-crc = %08X, received-crc = %08X",
                good ^ 1u, good);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{line});
}

TEST(Layer1Receive, LongerThanCapacityIsCutWithWarning) {
  ScriptedTransport t;
  auto device = testing::ScriptedDevice(&t);
  const auto message = Pattern(110);
  t.QueueAll(MessageFrames(message, 5));
  std::memset(MessageBuffer(), 0xCC, 200);
  LogCapture log(TARNUSB_LOG_WRN);
  const Received r = Receive(device.get(), 82);
  EXPECT_EQ(r.result, TARNUSB_OK);
  EXPECT_EQ(r.total_length, 110u);
  // The first 82 bytes are kept. The frame is read in place, so the bytes
  // past them pass through the message buffer too; that layer 2 copies no
  // more than its caller's buffer takes is checked end to end.
  EXPECT_EQ(std::memcmp(MessageBuffer(), message.data(), 82), 0);
  EXPECT_TRUE(log.Has(
      "WRN Provided buffer is too small to contain all the data actually received as layer-1 paylod, received = 110, "
      "buffer-length = 82"));
}

// Faults of a received sequence: each ends with TARNUSB_E_PACKET and one ERR line.
struct FaultCase {
  const char* name;
  void (*mutate)(std::vector<std::vector<uint8_t>>& frames);
  std::string line;
};

void PutU16(std::vector<uint8_t>& f, size_t at, uint16_t v) {
  f[at] = static_cast<uint8_t>(v);
  f[at + 1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST(Layer1Receive, SequenceFaultsEndWithPacketError) {
  const FaultCase cases[] = {
      {"first frame of type 2", [](auto& f) { PutU16(f[0], 2, 2); },
       "ERR Received wrong layer-1 packet type, expected-type = 1, received-type = 2"},
      {"continuation of type 1", [](auto& f) { PutU16(f[1], 2, 1); },
       "ERR Received wrong layer-1 packet type, expected-type = 2, received-type = 1"},
      {"runt first packet", [](auto& f) { f[0] = Frame(1, std::vector<uint8_t>(21)); },
       "ERR Received layer-1 runt packet, min-expected-length = 22, received-len = 21"},
      {"runt continuation", [](auto& f) { f[1] = Frame(2, std::vector<uint8_t>(9)); },
       "ERR Received layer-1 runt packet, min-expected-length = 10, received-len = 9"},
      {"foreign packet id", [](auto& f) { PutU32(f[1], 8, 0x999); },
       "ERR Received unexpected packet-id, expected-id = 5, received-id = 2457"},
      {"foreign packet id with the top bit set", [](auto& f) { PutU32(f[1], 8, 0xFFFFFFFFu); },
       "ERR Received unexpected packet-id, expected-id = 5, received-id = -1"},
      {"first seq 1", [](auto& f) { PutU16(f[0], 8 + 4, 1); },
       "ERR Received out-of-sequence layer-1 packet type, expected-seq = 0, received-seq = 1"},
      {"sequence gap", [](auto& f) { PutU16(f[1], 8 + 4, 2); },
       "ERR Received out-of-sequence layer-1 packet type, expected-seq = 1, received-seq = 2"},
      {"packet length too large", [](auto& f) { PutU32(f[1], 8 + 6, 100); },
       "ERR Received size-mismatched layer-1 packet type, header-len = 100, received-len = 2"},
      {"packet length with the top bit set", [](auto& f) { PutU32(f[1], 8 + 6, 0x80000000u); },
       "ERR Received size-mismatched layer-1 packet type, header-len = -2147483648, received-len = 2"},
      {"total with the top bit set", [](auto& f) { PutU32(f[0], 8 + 10, 0xFFFFFFF0u); },
       "ERR The sum of lengths of sequence packets mismatches the expected length, expected-length = -16, "
       "computed-length = 2097632"},
      {"total longer than packets", [](auto& f) { PutU32(f[0], 8 + 10, 2097700); },
       "ERR The sum of lengths of sequence packets mismatches the expected length, expected-length = 2097700, "
       "computed-length = 2097632"},
      // Two bytes are left after the first packet: at most two more packets.
      {"more packets than bytes left", [](auto& f) { PutU16(f[0], 8 + 14, 4); },
       "ERR Received layer-1 packet count that cannot carry the total length, packet-count = 4, "
       "total-length = 2097632"},
      {"packet count 65535", [](auto& f) { PutU16(f[0], 8 + 14, 65535); },
       "ERR Received layer-1 packet count that cannot carry the total length, packet-count = 65535, "
       "total-length = 2097632"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTransport t;
    auto device = testing::ScriptedDevice(&t);
    auto frames = MessageFrames(Pattern(2097632), 5);  // two packets, the second with 2 bytes
    ASSERT_EQ(frames.size(), 2u);
    c.mutate(frames);
    t.QueueAll(frames);
    LogCapture log(TARNUSB_LOG_WRN);
    EXPECT_EQ(Receive(device.get(), wire::kMessageBufferSize).result, TARNUSB_E_PACKET);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{c.line});
  }
}

TEST(Layer1Receive, FrameFaultsPassThrough) {
  ScriptedTransport t;
  auto device = testing::ScriptedDevice(&t);
  t.Queue({0x10});
  EXPECT_EQ(Receive(device.get(), 100).result, TARNUSB_E_FRAME);
  t.QueueError(LIBUSB_ERROR_NO_DEVICE);
  EXPECT_EQ(Receive(device.get(), 100).result, TARNUSB_E_NO_DEVICE);
}

}  // namespace
}  // namespace tarn::link
