// SPDX-License-Identifier: MIT
// What travels on the scanner's bulk endpoints, independent of how the
// device is attached (umockdev's usbfs on Linux, the emulated libusb
// back end on Windows): the device's function behind the endpoints and the
// queue of IN transfers it fills for the host.
//
// Each element of the InQueue is one IN transfer (the device ends it with a
// short or zero-length packet); the attachment hands them to the host's
// reads in order and decides what a read shorter than the transfer gets
// (InOverflow in device_identity.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tarn::vscanner {

// IN transfers waiting for the host, oldest first: a ring of buffers that
// keep their capacity, so a steady exchange does not allocate.
class InQueue {
 public:
  using Clock = std::chrono::steady_clock;

  // A cleared buffer queued last; fill it before the function returns.
  std::vector<uint8_t>& Append();
  bool empty() const { return count_ == 0; }
  size_t size() const { return count_; }
  void Clear();

  // Holds the last `n` transfers back until `until` (a slow answer), or
  // later if the bus needs longer.
  void HoldLast(size_t n, Clock::time_point until);
  // Paces the last `n` transfers as the bus carries them: one after the
  // other from `now` (or when the bus is free), each taking its size over
  // `bytes_per_second`. 0 or less: no pacing.
  void PaceLast(size_t n, Clock::time_point now, double bytes_per_second);
  // An OUT transfer of `bytes` holds the bus too: answers queued after it
  // follow it.
  void PaceOut(size_t bytes, Clock::time_point now, double bytes_per_second);
  // Whether the oldest transfer may go to the host at `now`; if not, when.
  bool FrontReady(Clock::time_point now, Clock::time_point* at) const;

  // Moves up to `room` bytes of the oldest transfer to `out`. Returns the
  // byte count and sets `*rest` to what that transfer still holds.
  size_t Take(uint8_t* out, size_t room, size_t* rest);
  // The same into `*into`; a whole transfer that fits trades buffers with
  // it instead of being copied.
  size_t TakeInto(std::vector<uint8_t>* into, size_t room, size_t* rest);
  // Drops the rest of the oldest transfer.
  void DropFront();

 private:
  std::vector<std::vector<uint8_t>> slots_;
  std::vector<Clock::time_point> ready_at_;  // per slot
  size_t head_ = 0;
  size_t count_ = 0;
  size_t front_offset_ = 0;
  Clock::time_point bus_free_{};  // when the last paced transfer is through
};

// The device's function behind the bulk endpoints. Called on the thread
// that delivers the host's OUT transfer, with the device lock held: it must
// not call back into the device.
class BulkFunction {
 public:
  enum class Next { kContinue, kUnplug };
  virtual ~BulkFunction() = default;
  // One bulk OUT transfer; replies go into `in`. kUnplug disconnects the
  // device right after (nothing queued is delivered).
  virtual Next OnBulkOut(std::span<const uint8_t> transfer, InQueue& in) = 0;
  // The device is plugged in again: a half-received request is forgotten.
  virtual void ResetLink() {}
};

}  // namespace tarn::vscanner
