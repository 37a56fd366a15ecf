#include "imaging/warp_correction.h"

#include <algorithm>
#include <array>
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

bool BuildSampleGrid(const WarpCalibration& c, int cols, int rows, std::span<Point2f> grid) {
  if (cols < 2 || rows < 3 || rows > kMaxGridRows) return false;
  if (grid.size() < static_cast<size_t>(cols) * static_cast<size_t>(rows)) return false;
  const float dy_left = c.bottomLeft.y - c.topLeft.y;
  const float dy_right = c.bottomRight.y - c.topRight.y;
  if (dy_left == 0.0f || dy_right == 0.0f) return false;

  std::array<float, kMaxGridRows> ramp;
  BuildRowRamp(ComputeRampWidths(c), rows, ramp);

  const float k_left = (c.bottomLeft.x - c.topLeft.x) / dy_left;
  const float k_right = (c.bottomRight.x - c.topRight.x) / dy_right;
  const float last_col = static_cast<float>(cols - 1);
  for (int i = 0; i < rows; ++i) {
    const float t = RowParameter(ramp, rows, i);
    const float a = t * dy_left;
    const float b = t * dy_right;
    const float x_left = a * k_left + c.topLeft.x;
    const float y_left = a + c.topLeft.y;
    const float x_right = b * k_right + c.topRight.x;
    const float y_right = b + c.topRight.y;
    const float span = x_right - x_left;
    const float slope = (y_right - y_left) / span;
    Point2f* row = grid.data() + static_cast<size_t>(i) * static_cast<size_t>(cols);
    for (int j = 0; j < cols; ++j) {
      const float h = (static_cast<float>(j) / last_col) * span;
      row[j] = {x_left + h, slope * h + y_left};
    }
  }
  return true;
}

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

bool Plannable(float v) { return v > -kPlanLimit && v < kPlanLimit; }

struct Span {
  int lo = 0, hi = 0;
  bool ok = true;
  void Add(float v, int lane) {
    if (!Plannable(v)) {
      ok = false;
      return;
    }
    const int c = static_cast<int>(v);
    if (lane == 0) lo = hi = c;
    lo = std::min(lo, c);
    hi = std::max(hi, c);
  }
  bool Compact() const { return ok && hi - lo <= kCompactSpan; }
};

}  // namespace

void PlanGroups(const GridPlanes& grid, GroupPlan* plans) {
  for (int i = 0; i < kOutputHeight; ++i) {
    for (int g = 0; g < kGroupsPerRow; ++g) {
      const size_t base = static_cast<size_t>(i) * kOutputWidth + GroupStart(g);
      GroupPlan plan;
      Span rows, window[2];
      for (int l = 0; l < kGroupWidth; ++l) {
        rows.Add(grid.y[base + l], l);
        window[l / 4].Add(grid.x[base + l], l % 4);
      }
      if (rows.ok && rows.lo == rows.hi) {
        plan.flags |= GroupPlan::kSameRow;
        plan.row = rows.lo;
      }
      if (window[0].Compact() && window[1].Compact()) {
        plan.flags |= GroupPlan::kCompactWindow;
        plan.window_min[0] = window[0].lo;
        plan.window_min[1] = window[1].lo;
      }
      plans[static_cast<size_t>(i) * kGroupsPerRow + g] = plan;
    }
  }
}

void PlanRowBands(const GridPlanes& grid, RowBands& bands) {
  bands.steady = true;
  for (int i = 0; i < kOutputHeight; ++i) {
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    for (int j = 0; j < kOutputWidth; ++j) {
      const float y = grid.y[static_cast<size_t>(i) * kOutputWidth + j];
      if (!Plannable(y)) {
        lo = INT32_MIN;
        hi = INT32_MAX;
        break;
      }
      lo = std::min(lo, static_cast<int32_t>(y) - 1);
      hi = std::max(hi, static_cast<int32_t>(y) + 2);
    }
    bands.first[i] = lo;
    bands.last[i] = hi;
    const bool fits = hi != INT32_MAX && hi - lo < kRingRows;
    const bool forward = i == 0 || (lo >= bands.first[i - 1] && hi >= bands.last[i - 1]);
    bands.steady = bands.steady && fits && forward;
  }
}

}  // namespace detail

// ---- WarpCorrector -----------------------------------------------------

// Scratch of the vector loops for full frames, which look the frame up in the
// stretch table a band of rows at a time (8 MB). Full frames larger than it
// take the per-pixel loop, unless the grid's bands are steady (then a ring of
// rows serves any frame).
constexpr size_t kMappedCapacity = size_t{2048} * 1024;

struct WarpCorrector::Planes {
  std::vector<float> preview_x, preview_y;
  std::vector<float> full_x, full_y, full_dx, full_dy;
  std::vector<detail::GroupPlan> preview_plan, full_plan;
  detail::RowBands full_bands;
  std::vector<float> mapped;
  Planes()
      : preview_x(kOutputPixels),
        preview_y(kOutputPixels),
        full_x(kOutputPixels),
        full_y(kOutputPixels),
        full_dx(kOutputPixels),
        full_dy(kOutputPixels),
        preview_plan(detail::kGroupCount),
        full_plan(detail::kGroupCount) {}
  detail::GridPlanes Preview() const { return {preview_x.data(), preview_y.data(), nullptr, nullptr}; }
  detail::GridPlanes Full() const { return {full_x.data(), full_y.data(), full_dx.data(), full_dy.data()}; }
};

WarpCorrector::WarpCorrector(ContrastTables& tables)
    : tables_(tables),
      full_grid_(kOutputPixels),
      preview_grid_(kOutputPixels),
      planes_(std::make_unique<Planes>()),
      row_weights_(kMaxRawSide) {
  planes_->mapped.resize(kMappedCapacity);
}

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
  if (BuildSampleGrid(calibration_, kOutputWidth, kOutputHeight, full_grid_)) {
    full_valid_ = true;
  } else if (!full_valid_) {
    full_valid_ = BuildSampleGrid(kInitialCalibration, kOutputWidth, kOutputHeight, full_grid_);
  }
  if (BuildSampleGrid(HalfScale(calibration_), kOutputWidth, kOutputHeight, preview_grid_)) {
    preview_valid_ = true;
  } else if (!preview_valid_) {
    preview_valid_ =
        BuildSampleGrid(HalfScale(kInitialCalibration), kOutputWidth, kOutputHeight, preview_grid_);
  }
  DerivePlanes();
  built_ = true;
}

void WarpCorrector::DerivePlanes() {
  Planes& p = *planes_;
  for (int k = 0; k < kOutputPixels; ++k) {
    p.preview_x[k] = preview_grid_[k].x;
    p.preview_y[k] = preview_grid_[k].y;
    p.full_x[k] = full_grid_[k].x;
    p.full_y[k] = full_grid_[k].y;
  }
  // Direction of the grid's columns for the bicubic sampler: towards the next
  // row, and on the last row from the row before.
  for (int i = 0; i < kOutputHeight; ++i) {
    const int from = i + 1 < kOutputHeight ? i : i - 1;
    for (int j = 0; j < kOutputWidth; ++j) {
      const Point2f a = full_grid_[from * kOutputWidth + j];
      const Point2f b = full_grid_[(from + 1) * kOutputWidth + j];
      p.full_dx[i * kOutputWidth + j] = b.x - a.x;
      p.full_dy[i * kOutputWidth + j] = b.y - a.y;
    }
  }
  detail::PlanGroups(p.Preview(), p.preview_plan.data());
  detail::PlanGroups(p.Full(), p.full_plan.data());
  detail::PlanRowBands(p.Full(), p.full_bands);
}

const int32_t* WarpCorrector::RowWeights(int height) {
  if (height != row_weights_height_) {
    for (int cy = 0; cy < height; ++cy) row_weights_[cy] = BandWeight(cy, height);
    row_weights_height_ = height;
  }
  return row_weights_.data();
}

std::span<const Point2f> WarpCorrector::Grid(FrameKind kind) const {
  return kind == FrameKind::kFullFrame ? std::span<const Point2f>(full_grid_)
                                       : std::span<const Point2f>(preview_grid_);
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
  const Planes& p = *planes_;

  const bool vector_full = p.full_bands.steady || static_cast<size_t>(width) * height <= p.mapped.size();
  const bool preview = kind == FrameKind::kPreviewFrame;
  if (UsesAvx2() && (preview || vector_full)) {
    if (preview) {
      detail::CorrectPreviewAvx2(p.Preview(), p.preview_plan.data(), raw, table, row_weight, out.data());
    } else {
      detail::CorrectFullAvx2(p.Full(), p.full_plan.data(), p.full_bands, raw, table, row_weight,
                              planes_->mapped.data(), out.data());
    }
    return CorrectStatus::kOk;
  }
  if (path_ != KernelPath::kScalar && detail::Sse2Available() && (preview || vector_full)) {
    if (preview) {
      detail::CorrectPreviewSse2(p.Preview(), raw, table, row_weight, out.data());
    } else {
      detail::CorrectFullSse2(p.Full(), p.full_bands, raw, table, row_weight, planes_->mapped.data(),
                              out.data());
    }
    return CorrectStatus::kOk;
  }

  for (int i = 0; i < kOutputHeight; ++i) {
    uint8_t* dst = out.data() + static_cast<size_t>(kOutputHeight - 1 - i) * kOutputWidth;
    const size_t base = static_cast<size_t>(i) * kOutputWidth;
    if (kind == FrameKind::kFullFrame) {
      for (int j = 0; j < kOutputWidth; ++j) {
        dst[j] = detail::FullPixel(raw, table, row_weight, p.full_x[base + j], p.full_y[base + j],
                                   p.full_dx[base + j], p.full_dy[base + j]);
      }
    } else {
      for (int j = 0; j < kOutputWidth; ++j) {
        dst[j] = detail::PreviewPixel(raw, table, row_weight, p.preview_x[base + j], p.preview_y[base + j]);
      }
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
