// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cstring>

#include "link/device_command.h"
#include "link/layers.h"
#include "link/library_context.h"
#include "link/log.h"
#include "link/monitor.h"
#include "wire/link_codec.h"

namespace tarn::link {
namespace {

constexpr uint32_t kDeviceBusy = 10;
constexpr uint32_t kFirstPauseMs = 20;
constexpr uint32_t kPauseStepMs = 20;
constexpr int64_t kBusyBudgetMs = 10000;
constexpr uint64_t kSpareFrameOffset = 64;
static_assert(kSpareFrameOffset >= wire::kLayer2HeaderSize &&
              kSpareFrameOffset + wire::kFrameBufSize <= wire::kMessageBufferSize);

uint64_t CutToMaxMessage(const char* format, uint64_t size) {
  if (size <= wire::kMaxMessageSize) return size;
  LogMessage(kLogWrn, format, static_cast<unsigned long long>(size),
             static_cast<unsigned long long>(wire::kMaxMessageSize));
  return wire::kMaxMessageSize;
}

// The session this thread holds, if any. Trivially destructible, so that it
// does not keep the library loaded past its unload.
thread_local ExchangeSession* t_session = nullptr;

}  // namespace

uint32_t ExchangeSession::Begin() {
  if (t_session != nullptr) return TARNUSB_OK;
  if (Library().service_failed.load()) return TARNUSB_E_SERVICE;
  if (Tarn_MonitorEnter() != 0) return TARNUSB_E_STATE;
  owner_ = true;
  t_session = this;
  return TARNUSB_OK;
}

ExchangeSession::~ExchangeSession() {
  if (!owner_) return;
  t_session = nullptr;
  Tarn_MonitorLeave();
}

uint32_t Layer2_HandleGenericCommand(TarnDevice* device, uint8_t cmd_type, const void* send_buff,
                                     uint64_t send_buff_size, bool use_crc, void* recv_buff,
                                     uint64_t recv_buff_size, uint64_t* received_size, uint32_t* dev_status) {
  send_buff_size = CutToMaxMessage("Parameter send_buff_size = %llu exceeds maximum value %llu", send_buff_size);
  recv_buff_size = CutToMaxMessage("Parameter recv_buff_size = %llu exceeds maximum value %llu", recv_buff_size);
  if (std::max(send_buff_size, recv_buff_size) + wire::kLayer2HeaderSize > wire::kMessageBufferSize)
    return TARNUSB_E_STATE;
  if ((send_buff == nullptr && send_buff_size != 0) || (recv_buff == nullptr && recv_buff_size != 0))
    return TARNUSB_E_ARGUMENT;

  // The request's header and the caller's payload go into the packets as
  // they are; the response is assembled in the message buffer, and its
  // payload reaches recv_buff only once it has passed every check.
  const uint32_t cmd_id = device->last_cmd_id.fetch_add(1) + 1;
  wire::Layer2Header request{cmd_type, cmd_id, static_cast<uint32_t>(recv_buff_size)};
  uint8_t request_header[wire::kLayer2HeaderSize];
  wire::EncodeLayer2Header(request, {request_header, wire::kLayer2HeaderSize});
  const MessageParts outgoing{request_header, wire::kLayer2HeaderSize,
                              const_cast<uint8_t*>(static_cast<const uint8_t*>(send_buff))};
  // The message buffer is not used on the way out: a longer request's
  // packets are built in it and frame_buf by turns. A scripted transport
  // moves the bytes only when waited for, so there nothing would overlap.
  uint8_t* spare = device->transport == nullptr ? MessageBuffer() + kSpareFrameOffset : nullptr;
  uint32_t r = Layer1_SendMessage(device, outgoing, send_buff_size + wire::kLayer2HeaderSize, use_crc, spare);
  if (r != TARNUSB_OK) return r;

  uint16_t payload_type = 0;
  uint64_t total_length = 0;
  bool crc_present = false;
  bool crc_ok = false;
  const uint64_t capacity = recv_buff_size + wire::kLayer2HeaderSize;
  // The payload of a longer response passes into recv_buff while its later
  // frames arrive; unless the response is taken, recv_buff gets its own
  // bytes back.
  struct Loan : PayloadLoan {
    bool taken = false;
    ~Loan() {
      if (!taken && lent) std::memcpy(data, MessageBuffer() + offset, lent);
    }
  } loan;
  loan.data = static_cast<uint8_t*>(recv_buff);
  loan.offset = wire::kLayer2HeaderSize;
  loan.size = recv_buff_size;
  r = Layer1_ReceiveMessage(device, &payload_type, capacity, &total_length, &crc_present, &crc_ok, &loan);
  if (r != TARNUSB_OK) return r;
  const uint8_t* const message = MessageBuffer();

  if (crc_present && !crc_ok) {
    LogMessage(kLogErr, "Received layer-1 packet with wrong CRC32");
    return TARNUSB_E_CRC;
  }
  if (payload_type != wire::kPayloadTypeResponse) {
    LogMessage(kLogErr, "Received wrong layer-1 packet type, expected-type = %d, received-type = %d",
               wire::kPayloadTypeResponse, payload_type);
    return TARNUSB_E_RESPONSE;
  }
  if (total_length < wire::kLayer2HeaderSize) {
    LogMessage(kLogErr, "Received too short layer-1 packet, header-length = %d, received-length = %d",
               static_cast<int>(wire::kLayer2HeaderSize), static_cast<int>(total_length));
    return TARNUSB_E_RESPONSE;
  }
  wire::Layer2Header response;
  wire::DecodeLayer2Header({message, wire::kLayer2HeaderSize}, &response);
  if (response.cmd_type != request.cmd_type) {
    LogMessage(kLogErr, "Received wrong response type, expected-cmd_type = %d, received-cmd_type = %d",
               request.cmd_type, response.cmd_type);
    return TARNUSB_E_RESPONSE;
  }
  if (response.cmd_id != request.cmd_id) {
    // A late answer to an earlier request: the one to this request may
    // follow it, and must not meet the next exchange.
    device->purge_pending = true;
    LogMessage(kLogErr, "Received wrong command-id, expected-cmd_id = %d, received-cmd_id = %d",
               static_cast<int32_t>(request.cmd_id), static_cast<int32_t>(response.cmd_id));
    return TARNUSB_E_RESPONSE;
  }
  if (response.value != 0) {
    LogMessage(kLogWrn, "Received non-zero Device status code, dev_status = %d",
               static_cast<int32_t>(response.value));
    *dev_status = response.value;
    return TARNUSB_E_DEVICE_STATUS;
  }
  const uint64_t m = total_length - wire::kLayer2HeaderSize;
  if (recv_buff_size < m) {
    LogMessage(kLogWrn,
               "Provided buffer is too small to contain all the data actually received as layer-2 paylod, received = "
               "%llu, buffer-length = %llu",
               static_cast<unsigned long long>(m), static_cast<unsigned long long>(recv_buff_size));
  }
  const uint64_t copy = std::min(m, recv_buff_size);
  if (copy > loan.lent)
    std::memcpy(loan.data + loan.lent, message + wire::kLayer2HeaderSize + loan.lent, copy - loan.lent);
  loan.taken = true;
  if (received_size) *received_size = m;
  *dev_status = 0;
  return TARNUSB_OK;
}

uint32_t ExecuteDeviceCommand(TarnDevice* device, uint8_t cmd_type, const void* send_buff, uint64_t send_buff_size,
                              bool use_crc, void* recv_buff, uint64_t recv_buff_size, uint64_t* received_size) {
  if (Library().service_failed.load()) return TARNUSB_E_SERVICE;
  MonitorHold monitor;
  if (t_session == nullptr && monitor.Enter() != TARNUSB_OK) return TARNUSB_E_STATE;
  if (device == nullptr) return TARNUSB_E_NULL_HANDLE;
  if (device->stale.load()) return UsbErrorCode(LIBUSB_ERROR_NO_DEVICE);
  if (device->purge_pending) {
    device->purge_pending = false;
    Layer0_ReceivePurge(device);
  }

  uint32_t status = 0;
  uint32_t pause = kFirstPauseMs;
  int64_t budget = kBusyBudgetMs;
  for (;;) {
    const uint32_t result = Layer2_HandleGenericCommand(device, cmd_type, send_buff, send_buff_size, use_crc,
                                                        recv_buff, recv_buff_size, received_size, &status);
    if (result == TARNUSB_OK || status != kDeviceBusy) return result;
    platform::Sleep(pause);
    budget -= pause;
    pause += kPauseStepMs;
    if (budget <= 0) return result;
  }
}

}  // namespace tarn::link
