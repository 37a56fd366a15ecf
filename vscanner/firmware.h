// SPDX-License-Identifier: MIT
// The scanner's firmware model, device side of the three protocol layers:
// bulk OUT frames (layer 0) carry request packets (layer 1), reassembled
// into one request message (layer 2) that a handler per cmd_type answers;
// the answer goes back as one response message (payload type 2, one packet
// id, seq from 0, fcs 0), cut into packets and frames as the host cuts its
// requests. Faults from the FaultPlan bend the answer at any layer.
//
// A request that breaks the framing (bad marker, length, fcs, packet type,
// id, sequence, count or total) gets no answer: it is noted in Rejections()
// and on stderr, and the half-built message is dropped. A new first packet
// abandons an unfinished message the same way, as after a failed send.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vscanner/fault_plan.h"
#include "vscanner/in_queue.h"
#include "vscanner/wire_trace.h"

namespace tarn::vscanner {

inline constexpr uint32_t kStatusOk = 0;
inline constexpr uint32_t kStatusBusy = 10;

struct Request {
  uint16_t cmd_type = 0;
  uint32_t cmd_id = 0;
  uint32_t recv_buff_size = 0;
  std::span<const uint8_t> payload;  // valid during the handler call
  bool crc_present = false;
  bool crc_ok = false;
  std::span<const FaultRule* const> faults;  // rules firing for this request

  // The firing rule with this action (and word), if any.
  const FaultRule* Fault(std::string_view action, std::string_view word = {}) const;
};

struct Response {
  uint32_t dev_status = kStatusOk;
  // Comes to the handler empty, with the capacity of earlier answers.
  std::vector<uint8_t> payload;
  // The answer is not ready before then (the sensor's next frame, say).
  std::chrono::steady_clock::time_point not_before{};
};

// Answers one request. Runs on the emulator's thread under the firmware's
// lock: it may keep state of its own but must not call back into Firmware.
using Handler = std::function<void(const Request&, Response&)>;

// The default answer: the request payload, as it came.
void EchoHandler(const Request& request, Response& response);

struct RecordedRequest {
  uint16_t cmd_type = 0;
  uint32_t cmd_id = 0;
  uint32_t recv_buff_size = 0;
  uint32_t crc = 0;  // as sent; 0 when the request carried none
  bool crc_ok = false;
  std::vector<uint8_t> payload;
};

class Firmware final : public BulkFunction {
 public:
  Firmware();
  Firmware(const Firmware&) = delete;
  Firmware& operator=(const Firmware&) = delete;

  // cmd_type 0..255; an empty handler restores the default one.
  void SetHandler(uint8_t cmd_type, Handler handler);
  void SetDefaultHandler(Handler handler);

  void AddFault(FaultRule rule);
  void ClearFaults();

  // Set up before the scanner is plugged.
  WireTrace& trace() { return trace_; }
  void RecordRequests(bool on);
  // Notes on stderr each fault that fires, with the request it hits.
  void LogFaults(bool on);
  // Bulk payload bytes per second the answers are paced at; 0: unpaced.
  void SetPace(double bytes_per_second) { pace_ = bytes_per_second; }

  std::vector<RecordedRequest> Requests() const;
  std::vector<std::string> Rejections() const;

  // Forgets a half-received request (the scanner was replugged).
  void ResetLink() override;

  // Queues the frames of the stale=N rules (before the host opens).
  void QueueStale(InQueue& in);

  Next OnBulkOut(std::span<const uint8_t> transfer, InQueue& in) override;

 private:
  void Reject(std::string reason);
  void ReceivePacket(uint16_t frame_type, std::span<const uint8_t> packet, InQueue& in, Next* next);
  Next Dispatch(InQueue& in);
  // Returns the number of frames queued.
  size_t Send(std::span<const uint8_t> message, std::span<const FaultRule* const> faults, InQueue& in);

  mutable std::mutex mu_;
  std::array<Handler, 256> handlers_;
  Handler default_handler_;
  FaultPlan plan_;
  WireTrace trace_;
  bool record_ = false;
  bool log_faults_ = false;
  std::vector<RecordedRequest> requests_;
  std::vector<std::string> rejections_;

  // Request being reassembled.
  bool assembling_ = false;
  uint32_t packet_id_ = 0;
  uint16_t next_seq_ = 0;
  uint16_t packet_count_ = 0;
  uint32_t total_length_ = 0;
  uint32_t crc_ = 0;
  uint32_t running_crc_ = 0;
  size_t copied_ = 0;
  std::vector<uint8_t> message_;  // grows to the largest request, then reused

  Response response_;
  std::vector<uint8_t> reply_;  // the response message being sent
  uint32_t last_packet_id_ = 0x5C000000;
  double pace_ = 0;
};

}  // namespace tarn::vscanner
