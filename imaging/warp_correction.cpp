// SPDX-License-Identifier: MIT
#include "imaging/warp_correction.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "imaging/warp_pixel.h"

namespace tarn::imaging {

using detail::ClampCoord;

WarpCalibration HalfScale(const WarpCalibration& c) {
  auto half = [](Point2f p) { return Point2f{p.x * 0.5f, p.y * 0.5f}; };
  return {half(c.bottomLeft), half(c.bottomRight), half(c.topLeft),
          half(c.topRight),   c.output_width,      c.output_height};
}

RampWidths ComputeRampWidths(const WarpCalibration& c) {
  RampWidths w{};
  w.wb = c.bottomRight.x - c.bottomLeft.x;
  w.wt = c.topRight.x - c.topLeft.x;
  w.wm = w.wb - (w.wb - w.wt) / 3.0f;
  w.wa = w.wm - w.wm / 100.0f;
  return w;
}

bool BuildRowRamp(const RampWidths& widths, int rows, std::span<float> ramp) {
  if (rows < 3 || rows > kMaxGridRows || ramp.size() < static_cast<size_t>(rows)) return false;
  const int k_mid = rows / 3;
  // The quotients are single precision; slopes, products and sums double.
  const float lower_ratio = widths.wa / widths.wb;
  const float upper_ratio = widths.wt / widths.wa;
  const double s1 = (static_cast<double>(lower_ratio) - 1.0) / static_cast<double>(k_mid);
  for (int k = 0; k <= k_mid; ++k) {
    ramp[k] = static_cast<float>(1.0 + static_cast<double>(k) * s1);
  }
  const double s2 = (static_cast<double>(upper_ratio) - 1.0) / static_cast<double>(rows - 1 - k_mid);
  const double r_mid = ramp[k_mid];
  for (int k = k_mid; k < rows; ++k) {
    ramp[k] = static_cast<float>(r_mid + static_cast<double>(k - k_mid) * s2);
  }
  return true;
}

float RowParameter(std::span<const float> ramp, int rows, int i) {
  return (static_cast<float>(i) * ramp[rows - 1 - i]) / static_cast<float>(rows - 1);
}

namespace {

// The line of one grid row: its left end, its span and its slope.
struct RowLine {
  float x_left, y_left, span, slope;
};

// The grid construction up to the points of each row: per_row(i, line) for
// rows i = 0 ... rows - 1. False, and nothing called, for a degenerate calibration.
template <typename PerRow>
bool ForEachRowLine(const WarpCalibration& c, int rows, PerRow per_row) {
  const float dy_left = c.bottomLeft.y - c.topLeft.y;
  const float dy_right = c.bottomRight.y - c.topRight.y;
  if (dy_left == 0.0f || dy_right == 0.0f) return false;

  std::array<float, kMaxGridRows> ramp;
  BuildRowRamp(ComputeRampWidths(c), rows, ramp);

  const float k_left = (c.bottomLeft.x - c.topLeft.x) / dy_left;
  const float k_right = (c.bottomRight.x - c.topRight.x) / dy_right;
  for (int i = 0; i < rows; ++i) {
    const float t = RowParameter(ramp, rows, i);
    const float a = t * dy_left;
    const float b = t * dy_right;
    const float x_left = a * k_left + c.topLeft.x;
    const float y_left = a + c.topLeft.y;
    const float x_right = b * k_right + c.topRight.x;
    const float y_right = b + c.topRight.y;
    const float span = x_right - x_left;
    per_row(i, RowLine{x_left, y_left, span, (y_right - y_left) / span});
  }
  return true;
}

}  // namespace

bool BuildSampleGrid(const WarpCalibration& c, int cols, int rows, std::span<Point2f> grid) {
  if (cols < 2 || rows < 3 || rows > kMaxGridRows) return false;
  if (grid.size() < static_cast<size_t>(cols) * static_cast<size_t>(rows)) return false;
  Point2f* points = grid.data();
  const float last_col = static_cast<float>(cols - 1);
  return ForEachRowLine(c, rows, [&](int i, const RowLine& line) {
    Point2f* row = points + static_cast<size_t>(i) * static_cast<size_t>(cols);
    for (int j = 0; j < cols; ++j) {
      const float h = (static_cast<float>(j) / last_col) * line.span;
      row[j] = {line.x_left + h, line.slope * h + line.y_left};
    }
  });
}

namespace detail {

bool BuildGridLines(const WarpCalibration& c, GridLines& lines) {
  const bool built = ForEachRowLine(c, kOutputHeight, [&lines](int i, const RowLine& line) {
    lines.x_left[i] = line.x_left;
    lines.y_left[i] = line.y_left;
    lines.span[i] = line.span;
    lines.slope[i] = line.slope;
  });
  if (built) {
    const float last_col = static_cast<float>(kOutputWidth - 1);
    for (int j = 0; j < kOutputWidth; ++j) lines.fraction[j] = static_cast<float>(j) / last_col;
  }
  return built;
}

}  // namespace detail

float CubicInterpolate(float p0, float p1, float p2, float p3, float t) {
  return detail::CubicAt(p0, p1, p2, p3, t);
}

float SampleBilinear(const RawFrame& raw, const ContrastTable& table, float x, float y) {
  return detail::BilinearAt(raw, table.data(), ClampCoord(x, raw.width - 1), ClampCoord(y, raw.height - 1));
}

float SampleBicubic(const RawFrame& raw, const ContrastTable& table, float x, float y, float dx, float dy) {
  return detail::BicubicAt(raw, table.data(), ClampCoord(x, raw.width - 1), ClampCoord(y, raw.height - 1), dx,
                           dy);
}

int32_t BandWeight(int cy, int height) {
  const int h3 = height / 3;
  if (cy >= h3 && cy <= height - h3) return 0;
  if (cy < 3 || cy > height - 3) return 0;
  const int e = cy < h3 ? h3 - cy : cy - (height - h3);
  const int h6 = h3 / 2;
  if (e >= h6) return 1000;
  // 64 bits: e * e * 1000 passes 2^31 for frames above about 8800 rows.
  const int64_t w = (static_cast<int64_t>(e) * e * 1000) / (static_cast<int64_t>(h6) * h6);
  return static_cast<int32_t>(std::min<int64_t>(w, 1000));
}

float BandSharpen(const RawFrame& raw, int cx, int cy) {
  return detail::SharpenAt(raw, BandWeight(cy, raw.height), cx, cy);
}

uint8_t OutputLevel(FrameKind kind, float sum) {
  return detail::ToByte(kind == FrameKind::kFullFrame ? sum + 0.5f : sum);
}

// ---- plans of the AVX2 loops --------------------------------------------

namespace detail {
namespace {

// Positions beyond this are never sampled unclamped; they only need to
// truncate without overflow here.
constexpr float kPlanLimit = 1.0e6f;

bool Plannable(float v) { return std::fabs(v) < kPlanLimit; }  // NaN: false

// Truncation of a position for a plan; positions beyond the limit give 0,
// and Plannable tells them apart.
int32_t PlanIndex(float v) { return static_cast<int32_t>(Plannable(v) ? v : 0.0f); }

// A plan's rows and columns are held in 16 bits.
bool Narrow(int32_t v) { return v >= INT16_MIN && v <= INT16_MAX; }

}  // namespace

void PlanGroups(const GridLines& grid, GroupPlan* plans) {
  // Truncation keeps order, so the truncated extremes of a group are the
  // truncations of its extreme positions. No branch per lane: every load
  // plans both grids.
  float row_x[kOutputWidth], row_y[kOutputWidth];
  for (int i = 0; i < kOutputHeight; ++i) {
    grid.Row(i, row_x, row_y);
    for (int g = 0; g < kGroupsPerRow; ++g) {
      const float* gx = row_x + GroupStart(g);
      const float* gy = row_y + GroupStart(g);
      bool rows_ok = true;
      float y_lo = gy[0], y_hi = gy[0];
      for (int l = 0; l < kGroupWidth; ++l) {
        rows_ok = rows_ok & Plannable(gy[l]);
        y_lo = std::min(y_lo, gy[l]);
        y_hi = std::max(y_hi, gy[l]);
      }
      GroupPlan plan;
      const int32_t row = PlanIndex(y_lo);
      const int32_t last_row = PlanIndex(y_hi);
      if (rows_ok && (last_row == row || last_row == row + 1) && Narrow(row) && Narrow(last_row)) {
        plan.flags |= last_row == row ? GroupPlan::kSameRow : GroupPlan::kAdjacentRows;
        plan.row = static_cast<int16_t>(row);
      }
      bool compact = true;
      int32_t window_min[2];
      for (int half = 0; half < 2; ++half) {
        const float* q = gx + 4 * half;
        bool ok = true;
        float x_lo = q[0], x_hi = q[0];
        for (int l = 0; l < 4; ++l) {
          ok = ok & Plannable(q[l]);
          x_lo = std::min(x_lo, q[l]);
          x_hi = std::max(x_hi, q[l]);
        }
        const int32_t lo = PlanIndex(x_lo);
        compact = compact && ok && (PlanIndex(x_hi) - lo <= kCompactSpan) && Narrow(lo);
        window_min[half] = lo;
      }
      if (compact) {
        plan.flags |= GroupPlan::kCompactWindow;
        plan.window_min[0] = static_cast<int16_t>(window_min[0]);
        plan.window_min[1] = static_cast<int16_t>(window_min[1]);
      }
      plans[static_cast<size_t>(i) * kGroupsPerRow + g] = plan;
    }
  }
}

void PlanRowBands(const GridLines& grid, RowBands& bands) {
  std::fill(std::begin(bands.column_first), std::end(bands.column_first), INT16_MAX);
  std::fill(std::begin(bands.column_last), std::end(bands.column_last), INT16_MIN);
  FullRows rows(grid);
  for (int i = 0; i < kOutputHeight; ++i) {
    // A position beyond the limit is clamped whatever the frame, and so is the
    // whole group that holds it: it reads no mapped row.
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    rows.Advance(i);
    for (int j = 0; j < kOutputWidth; ++j) {
      const float x = rows.x[j];
      const float y = rows.y[j];
      if (!Plannable(y)) continue;
      const int32_t r = PlanIndex(y);
      lo = std::min(lo, r - 1);
      hi = std::max(hi, r + 2);
      if (!Plannable(x)) continue;
      // The four crossings as the loops work them out, and the columns each reads.
      const float dx = rows.to_x[j] - rows.from_x[j];
      const float dy = rows.to_y[j] - rows.from_y[j];
      const float fy = y - static_cast<float>(r);
      for (int k = 0; k < 4; ++k) {
        const float xk = ((static_cast<float>(k - 1) - fy) / dy) * dx + x;
        const int32_t row = r + k - 1;
        if (!Plannable(xk) || row < 0 || row >= kMaxRawSide) continue;
        const int32_t ik = PlanIndex(xk);
        const int16_t first = static_cast<int16_t>(std::clamp(ik - 2, 0, kMaxRawSide - 1));
        const int16_t last = static_cast<int16_t>(std::clamp(ik + 3, 0, kMaxRawSide - 1));
        bands.column_first[row] = std::min(bands.column_first[row], first);
        bands.column_last[row] = std::max(bands.column_last[row], last);
      }
    }
    bands.first[i] = lo;
    bands.last[i] = hi;
  }
  int32_t from = INT32_MAX;
  for (int i = kOutputHeight - 1; i >= 0; --i) {
    from = std::min(from, bands.first[i]);
    bands.from[i] = from;
  }
}

int RingRows(const RowBands& bands, int height) {
  // Follows MappedRows::Advance: after output row i the rows up to next - 1
  // are mapped, so the ring must reach back from there to row i's first row.
  int32_t next = 0, need = 1;
  for (int i = 0; i < kOutputHeight; ++i) {
    next = std::max(next, bands.from[i]);
    const int32_t last = std::min(bands.last[i], height - 1);
    if (last >= next) next = last + 1;
    const int32_t first = std::max(bands.first[i], 0);
    if (first <= last) need = std::max(need, next - first);
  }
  return static_cast<int>(std::bit_ceil(static_cast<uint32_t>(need)));
}

}  // namespace detail

// ---- WarpCorrector -----------------------------------------------------

// The grids as their rows' lines (10 KB a grid); what the vector loops know of
// the grids in advance (2 x 252 KB of group plans, 70 KB of row and column
// bands); and the scratch in which they see a full frame through the stretch
// table. The scratch is not cleared: every row is mapped before it is read, so
// only the rows that the rings use ever become resident.
struct WarpCorrector::Buffers {
  detail::GridLines full{};
  detail::GridLines preview{};
  std::vector<detail::GroupPlan> full_plan{detail::kGroupCount};
  std::vector<detail::GroupPlan> preview_plan{detail::kGroupCount};
  detail::RowBands full_bands{};
  std::unique_ptr<float[]> mapped = std::make_unique_for_overwrite<float[]>(detail::kMappedCapacity);
};

WarpCorrector::WarpCorrector(ContrastTables& tables)
    : tables_(tables), buffers_(std::make_unique<Buffers>()), row_weights_(kMaxRawSide) {}

WarpCorrector::~WarpCorrector() = default;

LoadStatus WarpCorrector::Load(const WarpCalibration& calibration) {
  if (calibration.output_width != kOutputWidth || calibration.output_height != kOutputHeight) {
    return LoadStatus::kUnsupportedSize;
  }
  calibration_ = calibration;
  BuildGrids();
  const bool degenerate = calibration.bottomLeft.y - calibration.topLeft.y == 0.0f ||
                          calibration.bottomRight.y - calibration.topRight.y == 0.0f;
  return degenerate ? LoadStatus::kDegenerate : LoadStatus::kBuilt;
}

void WarpCorrector::BuildGrids() {
  // A degenerate calibration keeps what a grid held; a grid that never held a
  // calibration takes the initial one, so that the output is always an image.
  Buffers& g = *buffers_;
  if (detail::BuildGridLines(calibration_, g.full)) {
    full_valid_ = true;
  } else if (!full_valid_) {
    full_valid_ = detail::BuildGridLines(kInitialCalibration, g.full);
  }
  if (detail::BuildGridLines(HalfScale(calibration_), g.preview)) {
    preview_valid_ = true;
  } else if (!preview_valid_) {
    preview_valid_ = detail::BuildGridLines(HalfScale(kInitialCalibration), g.preview);
  }
  detail::PlanGroups(g.full, g.full_plan.data());
  detail::PlanGroups(g.preview, g.preview_plan.data());
  detail::PlanRowBands(g.full, g.full_bands);
  built_ = true;
}

const int32_t* WarpCorrector::RowWeights(int height) {
  if (height != row_weights_height_) {
    for (int cy = 0; cy < height; ++cy) row_weights_[cy] = BandWeight(cy, height);
    row_weights_height_ = height;
  }
  return row_weights_.data();
}

std::vector<Point2f> WarpCorrector::Grid(FrameKind kind) const {
  const detail::GridLines& g = kind == FrameKind::kFullFrame ? buffers_->full : buffers_->preview;
  std::vector<Point2f> points(kOutputPixels);
  float x[kOutputWidth], y[kOutputWidth];
  for (int i = 0; i < kOutputHeight; ++i) {
    g.Row(i, x, y);
    for (int j = 0; j < kOutputWidth; ++j) points[static_cast<size_t>(i) * kOutputWidth + j] = {x[j], y[j]};
  }
  return points;
}

bool WarpCorrector::UsesAvx2() const { return path_ == KernelPath::kAuto && detail::Avx2Available(); }

const char* WarpCorrector::KernelName() const {
  if (UsesAvx2()) return "avx2";
  return path_ != KernelPath::kScalar && detail::Sse2Available() ? "sse2" : "scalar";
}

CorrectStatus WarpCorrector::Correct(FrameKind kind, std::span<const uint8_t> raw_bytes, int width,
                                     int height, std::span<uint8_t> out) {
  if (raw_bytes.data() == nullptr || width < 1 || height < 1 || width > kMaxRawSide || height > kMaxRawSide ||
      raw_bytes.size() < static_cast<size_t>(width) * static_cast<size_t>(height)) {
    return CorrectStatus::kBadFrame;
  }
  if (out.size() < static_cast<size_t>(kOutputPixels)) return CorrectStatus::kBadOutput;
  if (!built_) BuildGrids();

  if (kind == FrameKind::kFullFrame) tables_.FindWhitePoint(raw_bytes, width, height);
  tables_.Select(kind);
  const float* table = tables_.Current().data();
  const RawFrame raw{raw_bytes.data(), width, height};
  const int32_t* row_weight = RowWeights(height);
  Buffers& p = *buffers_;
  const detail::GridLines& full = p.full;
  const detail::GridLines& preview = p.preview;

  const bool is_preview = kind == FrameKind::kPreviewFrame;
  const int ring_rows = is_preview ? 0 : detail::RingRows(p.full_bands, height);
  // A ring that does not fit the scratch: the vector loops look each tap up
  // in the table where they read it.
  const bool ring_fits = static_cast<size_t>(std::min(ring_rows, height)) * static_cast<size_t>(width) <=
                         detail::kMappedCapacity;
  float* mapped = ring_fits ? p.mapped.get() : nullptr;
  if (UsesAvx2()) {
    if (is_preview) {
      detail::CorrectPreviewAvx2(preview, p.preview_plan.data(), raw, table, row_weight, out.data());
    } else {
      detail::CorrectFullAvx2(full, p.full_plan.data(), p.full_bands, ring_rows, raw, table, row_weight,
                              mapped, out.data());
    }
    return CorrectStatus::kOk;
  }
  if (path_ != KernelPath::kScalar && detail::Sse2Available()) {
    if (is_preview) {
      detail::CorrectPreviewSse2(preview, raw, table, row_weight, out.data());
    } else {
      detail::CorrectFullSse2(full, p.full_bands, ring_rows, raw, table, row_weight, mapped, out.data());
    }
    return CorrectStatus::kOk;
  }

  if (is_preview) {
    float x[kOutputWidth], y[kOutputWidth];
    for (int i = 0; i < kOutputHeight; ++i) {
      uint8_t* dst = out.data() + static_cast<size_t>(kOutputHeight - 1 - i) * kOutputWidth;
      preview.Row(i, x, y);
      for (int j = 0; j < kOutputWidth; ++j)
        dst[j] = detail::PreviewPixel(raw, table, row_weight, x[j], y[j]);
    }
    return CorrectStatus::kOk;
  }
  detail::FullRows r(full);
  for (int i = 0; i < kOutputHeight; ++i) {
    uint8_t* dst = out.data() + static_cast<size_t>(kOutputHeight - 1 - i) * kOutputWidth;
    r.Advance(i);
    for (int j = 0; j < kOutputWidth; ++j) {
      dst[j] = detail::FullPixel(raw, table, row_weight, r.x[j], r.y[j], r.to_x[j] - r.from_x[j],
                                 r.to_y[j] - r.from_y[j]);
    }
  }
  return CorrectStatus::kOk;
}

WarpCorrector& ProcessWarpCorrector() {
  static WarpCorrector corrector(ProcessContrastTables());
  return corrector;
}

LoadStatus LoadWarpCalibration(const WarpCalibration& calibration) {
  return ProcessWarpCorrector().Load(calibration);
}

CorrectStatus CorrectFrame(FrameKind kind, std::span<const uint8_t> raw, int width, int height,
                           std::span<uint8_t> out) {
  return ProcessWarpCorrector().Correct(kind, raw, width, height, out);
}

}  // namespace tarn::imaging
