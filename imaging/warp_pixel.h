// SPDX-License-Identifier: MIT
// Per-pixel steps of the warp correction, shared by the portable loops and by
// the AVX2 loops for the groups they cannot take. Internal to imaging/.
//
// Positions are clamped to the frame before they are truncated, and every
// neighbour index is clamped as well: the scanner sends the calibration and the
// frame size, and neither may move a read outside the raw buffer. Inside the
// frame none of the clamps changes a value.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "imaging/warp_correction.h"

namespace tarn::imaging::detail {

// Limits a coordinate to 0 ... limit; NaN goes to 0.
inline float ClampCoord(float v, int limit) {
  if (!(v >= 0.0f)) return 0.0f;
  const float hi = static_cast<float>(limit);
  return v > hi ? hi : v;
}

inline int ClampIndex(int v, int limit) { return v < 0 ? 0 : (v > limit ? limit : v); }

// Truncation toward zero limited to 0 ... 255 (NaN gives 0).
inline uint8_t ToByte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(static_cast<int>(v));
}

inline const uint8_t* RowOf(const RawFrame& raw, int row) {
  return raw.data + static_cast<size_t>(row) * static_cast<size_t>(raw.width);
}

inline float CubicAt(float p0, float p1, float p2, float p3, float t) {
  const float a = ((2.0f * p0 - 5.0f * p1) + 4.0f * p2) - p3;
  const float b = ((3.0f * p1 - p0) - 3.0f * p2) + p3;
  return ((((a + b * t) * t) + (p2 - p0)) * t) * 0.5f + p1;
}

// (x, y) already clamped to the frame.
inline float BilinearAt(const RawFrame& raw, const float* table, float x, float y) {
  const int ix = static_cast<int>(x);
  const int iy = static_cast<int>(y);
  const float fx = x - static_cast<float>(ix);
  const float fy = y - static_cast<float>(iy);
  const int ix1 = std::min(ix + 1, raw.width - 1);
  const uint8_t* r0 = RowOf(raw, iy);
  const uint8_t* r1 = RowOf(raw, std::min(iy + 1, raw.height - 1));
  const float p00 = table[r0[ix]];
  const float p01 = table[r0[ix1]];
  const float p10 = table[r1[ix]];
  const float p11 = table[r1[ix1]];
  return ((p01 * ((1.0f - fy) * fx) + p00 * ((1.0f - fy) * (1.0f - fx))) + p10 * ((1.0f - fx) * fy)) +
         p11 * (fy * fx);
}

// (x, y) already clamped to the frame; the four crossing points are clamped too.
inline float BicubicAt(const RawFrame& raw, const float* table, float x, float y, float dx, float dy) {
  const int iy = static_cast<int>(y);
  const float fy = y - static_cast<float>(iy);
  const int last_col = raw.width - 1;
  float q[4];
  for (int k = -1; k <= 2; ++k) {
    const float xk = ClampCoord(((static_cast<float>(k) - fy) / dy) * dx + x, last_col);
    const int ik = static_cast<int>(xk);
    const uint8_t* row = RowOf(raw, ClampIndex(iy + k, raw.height - 1));
    q[k + 1] = CubicAt(table[row[ClampIndex(ik - 1, last_col)]], table[row[ik]],
                       table[row[std::min(ik + 1, last_col)]], table[row[std::min(ik + 2, last_col)]],
                       xk - static_cast<float>(ik));
  }
  return CubicAt(q[0], q[1], q[2], q[3], fy);
}

// weight is BandWeight(cy, raw.height).
inline float SharpenAt(const RawFrame& raw, int32_t weight, int cx, int cy) {
  if (cx < 3 || cx > raw.width - 3 || cy < 3 || cy > raw.height - 3) return 0.0f;
  if (weight == 0) return 0.0f;
  const uint8_t* above = RowOf(raw, cy - 1) + cx;
  const uint8_t* here = RowOf(raw, cy) + cx;
  const uint8_t* below = RowOf(raw, cy + 1) + cx;
  const int32_t sum = 8 * here[0] - (above[-1] + above[0] + above[1]) - (here[-1] + here[1]) -
                      (below[-1] + below[0] + below[1]);
  return ((static_cast<float>(sum) / static_cast<float>(9)) * static_cast<float>(weight)) / 1000.0f;
}

inline uint8_t PreviewPixel(const RawFrame& raw, const float* table, const int32_t* row_weight, float x,
                            float y) {
  x = ClampCoord(x, raw.width - 1);
  y = ClampCoord(y, raw.height - 1);
  const float v = BilinearAt(raw, table, x, y);
  const int cy = static_cast<int>(y);
  const float s = SharpenAt(raw, row_weight[cy], static_cast<int>(x), cy);
  return ToByte(s + v);
}

inline uint8_t FullPixel(const RawFrame& raw, const float* table, const int32_t* row_weight, float x, float y,
                         float dx, float dy) {
  x = ClampCoord(x, raw.width - 1);
  y = ClampCoord(y, raw.height - 1);
  const float v = BicubicAt(raw, table, x, y, dx, dy);
  const int cy = static_cast<int>(y);
  const float s = SharpenAt(raw, row_weight[cy], static_cast<int>(x), cy);
  return ToByte((s + v) + 0.5f);
}

// row_weight[cy] is BandWeight(cy, raw.height) for every row cy of the frame.

// A 500 x 500 grid held as its rows, each a line: point j of row i is
// (x_left[i] + h, slope[i] * h + y_left[i]) with h = fraction[j] * span[i],
// the very operations that build the grid, so a row made from its line holds
// the same bits as a stored grid would, without 2 MB per grid.
struct GridLines {
  float fraction[kOutputWidth];  // j / (kOutputWidth - 1)
  float x_left[kOutputHeight];
  float y_left[kOutputHeight];
  float span[kOutputHeight];
  float slope[kOutputHeight];

  // The kOutputWidth points of row i into x and y.
  void Row(int i, float* x, float* y) const {
    const float xl = x_left[i], yl = y_left[i], sp = span[i], sl = slope[i];
    for (int j = 0; j < kOutputWidth; ++j) {
      const float h = fraction[j] * sp;
      x[j] = xl + h;
      y[j] = sl * h + yl;
    }
  }
};

// The rows that output row i of a full frame reads, made from the lines as
// the loops move down the rows, each once: its points, and the two grid rows
// that the direction of the grid's columns runs between for the bicubic
// sampler (row i and the next; on the last row the one before and row i).
class FullRows {
 public:
  explicit FullRows(const GridLines& lines) : lines_(lines) {}
  // Moves to output row i; rows are taken in order from 0.
  void Advance(int i) {
    if (i == 0) lines_.Row(0, x_[0], y_[0]);
    const bool last = i + 1 == kOutputHeight;
    if (!last) lines_.Row(i + 1, x_[(i + 1) & 1], y_[(i + 1) & 1]);
    const int here = i & 1, other = (i + 1) & 1;
    x = x_[here];
    y = y_[here];
    // Towards the next row, on the last row from the row before (which the
    // other buffer still holds).
    from_x = last ? x_[other] : x_[here];
    from_y = last ? y_[other] : y_[here];
    to_x = last ? x_[here] : x_[other];
    to_y = last ? y_[here] : y_[other];
  }
  const float* x = nullptr;
  const float* y = nullptr;
  const float* from_x = nullptr;
  const float* from_y = nullptr;
  const float* to_x = nullptr;
  const float* to_y = nullptr;

 private:
  const GridLines& lines_;
  alignas(32) float x_[2][kOutputWidth];
  alignas(32) float y_[2][kOutputWidth];
};

// The lines of the 500 x 500 grid of `c` (its output size is not used); false,
// and `lines` untouched, when the two left or the two right corners lie on one row.
bool BuildGridLines(const WarpCalibration& c, GridLines& lines);

// The AVX2 loops take output pixels in groups of eight: 62 groups per row and
// a 63rd that overlaps the 62nd and ends the row.
inline constexpr int kGroupWidth = 8;
inline constexpr int kGroupsPerRow = (kOutputWidth + kGroupWidth - 1) / kGroupWidth;
inline constexpr int kGroupCount = kGroupsPerRow * kOutputHeight;
inline int GroupStart(int g) { return std::min(g * kGroupWidth, kOutputWidth - kGroupWidth); }

// What a group reads, known from the grid alone. When all eight lanes sample
// the same raw row and, in each half of four lanes, their four-pixel windows
// start within 12 columns of each other, two 16-byte loads per raw row serve
// the whole group. Rows and columns are held in 16 bits: a group whose are
// larger lies outside every frame (kMaxRawSide) and has no flags.
struct GroupPlan {
  enum : uint16_t {
    kSameRow = 1u << 0,        // every lane truncates y to `row`
    kCompactWindow = 1u << 1,  // the windows at ix = cx (bilinear, sharpening) as above
    kAdjacentRows = 1u << 2,   // the lanes truncate y to `row` and `row + 1`
  };
  int16_t row = 0;
  int16_t window_min[2] = {};  // smallest ix of lanes 0 ... 3 and of lanes 4 ... 7
  uint16_t flags = 0;
};
static_assert(sizeof(GroupPlan) == 8);
inline constexpr int kCompactSpan = 12;

// Fills kGroupCount plans for the grid of `grid`.
void PlanGroups(const GridLines& grid, GroupPlan* plans);

// Raw rows the bicubic sampler may read unclamped along each output row: from
// the smallest truncated y - 1 to the largest + 2, over the points that can be
// sampled unclamped at all (a row without any has first > last).
struct RowBands {
  int32_t first[kOutputHeight];
  int32_t last[kOutputHeight];
  // The smallest first of this and every later row: rows below it are never
  // read again, so the mapping may skip them.
  int32_t from[kOutputHeight];
  // Columns of each raw row that the bicubic sampler may read unclamped, with
  // a column to spare on each side (first > last: none). Only they are mapped.
  int16_t column_first[kMaxRawSide];
  int16_t column_last[kMaxRawSide];
};
void PlanRowBands(const GridLines& grid, RowBands& bands);

// The full frame seen through the table, made row by row just before the
// output rows that read it, in a ring of RingRows rows (raw row r at
// (r % rows) * width): a power of two large enough that no row is overwritten
// while an output row still reads it. For the scanner's calibrations a few
// dozen rows serve, and stay in cache; for a grid that strays far over the
// rows the ring covers the whole frame (rows >= height).
int RingRows(const RowBands& bands, int height);

// Scratch of MappedRows for full frames, in floats (1 MiB): used where
// min(RingRows, height) * width fits; elsewhere the vector loops look each
// tap up in the table where they read it.
inline constexpr size_t kMappedCapacity = size_t{256} * 1024;

// Full frames of at most this many pixels keep, in place of each mapped
// pixel, the parts of the cubic through it and its neighbours (four floats):
// below it a column serves enough crossings to repay the work.
inline constexpr size_t kCoefficientFramePixels = 300 * 1000;

// Floats of the scratch that a ring of cubic parts takes; the scratch keeps
// one raw row more beyond them.
inline size_t CoefficientRingFloats(int ring_rows, int width, int height) {
  return size_t{4} * static_cast<size_t>(std::min(ring_rows, height)) * static_cast<size_t>(width);
}

inline bool UseCoefficientRing(int ring_rows, int width, int height) {
  return static_cast<size_t>(width) * static_cast<size_t>(height) <= kCoefficientFramePixels &&
         CoefficientRingFloats(ring_rows, width, height) + static_cast<size_t>(width) <= kMappedCapacity;
}

// Mapper: called as map(src, dst, width) to put `width` raw bytes through the table.
template <class Mapper>
class MappedRows {
 public:
  // ring_rows: RingRows(bands, raw.height); mapped: at least
  // min(ring_rows, raw.height) * raw.width floats.
  MappedRows(const RowBands& bands, const RawFrame& raw, const Mapper& map, float* mapped, int ring_rows)
      : bands_(bands), raw_(raw), map_(map), mapped_(mapped), mask_(ring_rows - 1) {}
  // Mask to apply to a raw row before it is multiplied by the width.
  int Mask() const { return mask_; }
  const float* Data() const { return mapped_; }
  // Makes the rows of output row i's band available.
  void Advance(int i) {
    const int last = std::min(bands_.last[i], raw_.height - 1);
    next_ = std::max(next_, bands_.from[i]);
    for (; next_ <= last; ++next_) {
      const int lo = std::max<int>(bands_.column_first[next_], 0);
      const int hi = std::min<int>(bands_.column_last[next_], raw_.width - 1);
      if (lo > hi) continue;
      map_(RowOf(raw_, next_) + lo, mapped_ + static_cast<size_t>(next_ & mask_) * raw_.width + lo,
           hi - lo + 1);
    }
  }

 private:
  const RowBands& bands_;
  const RawFrame& raw_;
  const Mapper& map_;
  float* mapped_;
  int mask_;
  int next_ = 0;
};

// The per-frame loops: SSE2 (the x86-64 baseline, four pixels at a time) and
// AVX2 (eight at a time, with the group plans). Output row i goes to out row
// 499 - i: the flip is folded into the store. The preview loops read raw bytes
// as their values, so `table` must be the identity (the clamped pixels look it
// up). `mapped` is scratch for MappedRows with `ring_rows` rows, or null when
// the ring does not fit kMappedCapacity.
bool Sse2Available();
void CorrectPreviewSse2(const GridLines& grid, const RawFrame& raw, const float* table,
                        const int32_t* row_weight, uint8_t* out);
void CorrectFullSse2(const GridLines& grid, const RowBands& bands, int ring_rows, const RawFrame& raw,
                     const float* table, const int32_t* row_weight, float* mapped, uint8_t* out);

bool Avx2Available();
void CorrectPreviewAvx2(const GridLines& grid, const GroupPlan* plans, const RawFrame& raw,
                        const float* table, const int32_t* row_weight, uint8_t* out);
// Whether the AVX2 loops map a full frame's rows through `table` by its
// arithmetic (the same bits as the lookups, checked when a frame starts)
// rather than by lookups.
bool Avx2MapsRowsByFormula(const float* table);
void CorrectFullAvx2(const GridLines& grid, const GroupPlan* plans, const RowBands& bands, int ring_rows,
                     const RawFrame& raw, const float* table, const int32_t* row_weight, float* mapped,
                     uint8_t* out);

}  // namespace tarn::imaging::detail
