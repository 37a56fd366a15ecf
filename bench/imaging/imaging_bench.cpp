// Per-frame cost of the image processing, beside OpenCV's remap on the same
// grids where OpenCV is installed:
//   imaging_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//                 --benchmark_report_aggregates_only=true
// (interleaving keeps a loaded machine from favouring one side).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "imaging/contrast_table.h"
#include "imaging/image_mark.h"
#include "imaging/quality.h"
#include "imaging/warp_correction.h"

#ifdef TARN_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace tarn::imaging {
namespace {

constexpr int kFullWidth = 1320, kFullHeight = 780;
constexpr int kPreviewWidth = 660, kPreviewHeight = 390;

// A raw frame with ridge-like texture, a bright background level and noise.
std::vector<uint8_t> RawFrame(int w, int h) {
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> noise(-12, 12);
  std::vector<uint8_t> f(size_t(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int ridge = ((x * 3 + y * 2) / 7) % 3 == 0 ? 90 : 230;
      f[size_t(y) * w + x] = static_cast<uint8_t>(std::clamp(ridge + noise(rng), 0, 255));
    }
  }
  return f;
}

struct Setup {
  ContrastTables tables;
  WarpCorrector corrector{tables};
  std::vector<uint8_t> full = RawFrame(kFullWidth, kFullHeight);
  std::vector<uint8_t> preview = RawFrame(kPreviewWidth, kPreviewHeight);
  std::vector<uint8_t> out = std::vector<uint8_t>(kOutputPixels);
  Setup() { corrector.Load(kInitialCalibration); }
};

Setup& Shared() {
  static auto* setup = new Setup;
  return *setup;
}

// Argument: 0 the processor's best loops, 1 the SSE2 baseline, 2 one pixel at a time.
constexpr KernelPath kPaths[] = {KernelPath::kAuto, KernelPath::kSse2, KernelPath::kScalar};

void BM_CorrectFramePreview(benchmark::State& state) {
  Setup& s = Shared();
  s.corrector.SetKernelPath(kPaths[state.range(0)]);
  for (auto _ : state) {
    s.corrector.Correct(PreviewFrame, s.preview, kPreviewWidth, kPreviewHeight, s.out);
    benchmark::DoNotOptimize(s.out.data());
  }
  state.SetLabel(s.corrector.KernelName());
}
BENCHMARK(BM_CorrectFramePreview)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_CorrectFrameFull(benchmark::State& state) {
  Setup& s = Shared();
  s.corrector.SetKernelPath(kPaths[state.range(0)]);
  for (auto _ : state) {
    s.corrector.Correct(FullFrame, s.full, kFullWidth, kFullHeight, s.out);
    benchmark::DoNotOptimize(s.out.data());
  }
  state.SetLabel(s.corrector.KernelName());
}
BENCHMARK(BM_CorrectFrameFull)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// A calibration tilted by 311 raw rows: its full frames need a ring of 512
// table-mapped rows, more than the scratch holds at the scanner's width, so
// the vector loops look each tap up in the table where they read it.
void BM_CorrectFrameFullTilted(benchmark::State& state) {
  Setup& s = Shared();
  static auto* corrector = [&s] {
    auto* c = new WarpCorrector(s.tables);
    c->Load({{170.0f, 769.0f}, {1182.0f, 458.0f}, {69.0f, 12.0f}, {1305.0f, 1.0f}});
    return c;
  }();
  corrector->SetKernelPath(kPaths[state.range(0)]);
  for (auto _ : state) {
    corrector->Correct(FullFrame, s.full, kFullWidth, kFullHeight, s.out);
    benchmark::DoNotOptimize(s.out.data());
  }
  state.SetLabel(std::string(corrector->KernelName()) + ", taps from the table");
}
BENCHMARK(BM_CorrectFrameFullTilted)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

void BM_FindWhitePoint(benchmark::State& state) {
  Setup& s = Shared();
  for (auto _ : state) benchmark::DoNotOptimize(s.tables.FindWhitePoint(s.full, kFullWidth, kFullHeight));
}
BENCHMARK(BM_FindWhitePoint)->Unit(benchmark::kMicrosecond);

void BM_EstimateQuality(benchmark::State& state) {
  Setup& s = Shared();
  s.corrector.SetKernelPath(KernelPath::kAuto);
  s.corrector.Correct(PreviewFrame, s.preview, kPreviewWidth, kPreviewHeight, s.out);
  for (auto _ : state) benchmark::DoNotOptimize(EstimateQuality(s.out, kOutputWidth, kOutputHeight));
}
BENCHMARK(BM_EstimateQuality)->Unit(benchmark::kMicrosecond);

void BM_MarkImage(benchmark::State& state) {
  Setup& s = Shared();
  s.corrector.Correct(PreviewFrame, s.preview, kPreviewWidth, kPreviewHeight, s.out);
  for (auto _ : state) {
    MarkImage(s.out, kOutputWidth, kOutputHeight);
    benchmark::DoNotOptimize(s.out.data());
  }
}
BENCHMARK(BM_MarkImage)->Unit(benchmark::kNanosecond);

void BM_LoadWarpCalibration(benchmark::State& state) {
  Setup& s = Shared();
  for (auto _ : state) benchmark::DoNotOptimize(s.corrector.Load(kInitialCalibration));
}
BENCHMARK(BM_LoadWarpCalibration)->Unit(benchmark::kMicrosecond);

#ifdef TARN_BENCH_OPENCV
// OpenCV maps from the very grids the correction uses.
struct CvMaps {
  cv::Mat x, y, fixed_xy, fixed_frac;
  explicit CvMaps(std::span<const Point2f> grid)
      : x(kOutputHeight, kOutputWidth, CV_32F), y(x.size(), CV_32F) {
    for (int i = 0; i < kOutputHeight; ++i) {
      for (int j = 0; j < kOutputWidth; ++j) {
        x.at<float>(i, j) = grid[i * kOutputWidth + j].x;
        y.at<float>(i, j) = grid[i * kOutputWidth + j].y;
      }
    }
    cv::convertMaps(x, y, fixed_xy, fixed_frac, CV_16SC2);
  }
};

void BM_OpenCvRemap(benchmark::State& state) {
  cv::setNumThreads(1);
  Setup& s = Shared();
  const bool full = state.range(0) == 1;
  const bool fixed = state.range(1) == 1;
  const CvMaps maps(s.corrector.Grid(full ? FullFrame : PreviewFrame));
  std::vector<uint8_t>& raw = full ? s.full : s.preview;
  const cv::Mat src(full ? kFullHeight : kPreviewHeight, full ? kFullWidth : kPreviewWidth, CV_8U,
                    raw.data());
  cv::Mat dst(kOutputHeight, kOutputWidth, CV_8U, s.out.data());
  const int interpolation = full ? cv::INTER_CUBIC : cv::INTER_LINEAR;
  for (auto _ : state) {
    if (fixed) {
      cv::remap(src, dst, maps.fixed_xy, maps.fixed_frac, interpolation, cv::BORDER_REPLICATE);
    } else {
      cv::remap(src, dst, maps.x, maps.y, interpolation, cv::BORDER_REPLICATE);
    }
    benchmark::DoNotOptimize(dst.data);
  }
  state.SetLabel(std::string(full ? "full 1320x780 INTER_CUBIC" : "preview 660x390 INTER_LINEAR") +
                 (fixed ? ", fixed-point maps" : ", float maps"));
}
BENCHMARK(BM_OpenCvRemap)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->ArgNames({"full", "fixed"})
    ->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
}  // namespace tarn::imaging

BENCHMARK_MAIN();
