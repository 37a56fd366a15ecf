// The status record the scanner puts in the first nine bytes of every frame,
// and the one-image quality adaptation it drives.
//
//   byte 0  marker 0x0A          byte 5  not interpreted
//   byte 1  quality in force     byte 6  statistic C
//   byte 2  not interpreted      byte 7  non-zero: adaptation allowed
//   byte 3  statistic A          byte 8  0
//   byte 4  statistic B
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace tarn::acquire {

inline constexpr size_t kFrameStatusSize = 9;

// Bytes 1 to 7 of an accepted record, in order (index 0 is byte 1).
using FrameStatusBytes = std::array<uint8_t, 7>;

// Bytes 1 to 7 of the record at the head of `frame` when it is one the link
// accepts: marker 0x0A, byte 8 zero and a quality of 60 to 79. A frame shorter
// than the record never carries one.
std::optional<FrameStatusBytes> ParseFrameStatus(const uint8_t* frame, size_t size);

// Records older than this no longer describe the finger on the glass.
inline constexpr uint32_t kFrameStatusMaxAgeMs = 6000;

// The quality the single image should be taken at, given the last accepted
// record (received at `status_time`), the tick count `now` and the quality in
// force; nullopt when the setting stays as it is.
std::optional<uint8_t> AdaptedQuality(const FrameStatusBytes& status, uint32_t status_time, uint32_t now,
                                      uint8_t quality);

}  // namespace tarn::acquire
