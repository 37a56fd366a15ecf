// SPDX-License-Identifier: MIT
#include "imaging/warp_correction.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "imaging/warp_loops.h"
#include "imaging/warp_pixel.h"
#include "tests/imaging/image_compare.h"
#include "tests/imaging/warp_reference.h"
#include "tests/support/allocation_counter.h"

namespace tarn::imaging {
namespace {

// Serves as both the row and the column count, as grids and output images are square here and
// stored row by row: point (row, col) sits at row * kN + col. The literal 499 in the tests is the
// last row or column, so those tests hold for kN = 500.
constexpr int kN = kOutputWidth;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// The tests that loop over these paths compare each one with a single expected image, so the paths
// must agree with each other bit for bit as well as with the reference. kAuto takes AVX2 where the
// CPU has it and SSE2 otherwise.
constexpr KernelPath kAllPaths[] = {KernelPath::kAuto, KernelPath::kSse2, KernelPath::kScalar};

// The names end in a space because Name() appends the frame size directly.
const char* PathName(KernelPath p) {
  return p == KernelPath::kAuto ? "auto " : (p == KernelPath::kSse2 ? "sse2 " : "scalar ");
}

// A corrector of its own per test, with its own tables, allocated once.
struct Fixture {
  // Must stay declared before the corrector: members are initialised in declaration order and the
  // corrector is constructed from the tables. Destruction runs the other way, so the tables
  // outlive it.
  ContrastTables tables;
  std::unique_ptr<WarpCorrector> corrector = std::make_unique<WarpCorrector>(tables);
};

// Compares bit patterns, not values: 0.0f and -0.0f differ here, and a NaN equals a NaN with the
// same bits. With == both answers would be reversed, and tests with NaN positions could not pass.
bool SameBits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

::testing::AssertionResult SameGrid(std::span<const Point2f> got, const std::vector<Point2f>& want) {
  // Runs over the wanted size, so `got` must hold at least that many points. It stops at the first
  // difference and turns the index back into a position: k = 1250 is row 2, column 250.
  for (size_t k = 0; k < want.size(); ++k) {
    if (!SameBits(got[k].x, want[k].x) || !SameBits(got[k].y, want[k].y)) {
      return ::testing::AssertionFailure()
             << "grid point (row " << k / kN << ", column " << k % kN << ") is (" << got[k].x << ", "
             << got[k].y << "), want (" << want[k].x << ", " << want[k].y << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

std::vector<Point2f> ReferenceGrid(const WarpCalibration& c) {
  std::vector<Point2f> g;
  // EXPECT rather than ASSERT because GoogleTest's fatal assertions return without a value and so
  // compile only in void functions. A failure is recorded and the caller still gets whatever `g`
  // holds.
  EXPECT_TRUE(reference::Grid(c, kN, kN, g));
  return g;
}

// What the reference makes of `raw` with the corrector's grid and a fresh
// table chosen as CorrectFrame chooses it.
std::vector<uint8_t> ReferenceImage(FrameKind kind, const std::vector<Point2f>& grid,
                                    const std::vector<uint8_t>& raw, int w, int h) {
  // The table for white point 255 plays two parts: it is the table of preview frames, and the
  // first argument of the stretch for full frames, whose white point is measured from the raw
  // pixels.
  ContrastTable identity = reference::Stretch({}, 255);
  const ContrastTable table =
      kind == FullFrame ? reference::Stretch(identity, reference::WhitePoint(raw.data(), w, h)) : identity;
  return reference::Correct(kind, grid, {raw.data(), w, h}, table);
}

// A grid as the vector loops' planning reads it.
std::unique_ptr<detail::GridLines> LinesOf(const WarpCalibration& c) {
  auto lines = std::make_unique<detail::GridLines>();
  // As in ReferenceGrid, a failed build marks the test as failed but the lines are still returned.
  EXPECT_TRUE(detail::BuildGridLines(c, *lines));
  return lines;
}

// ---- grid construction ----------------------------------------------

TEST(SampleGridTest, InitialCalibrationNumbers) {
  // Receives the reference's intermediate values (the two widths, the ramp r and the row parameter
  // t), so that a wrong grid can be traced to the step that first departs.
  reference::Trace trace;
  std::vector<Point2f> unused;
  ASSERT_TRUE(reference::Grid(kInitialCalibration, kN, kN, unused, &trace));
  const RampWidths widths = ComputeRampWidths(kInitialCalibration);
  std::vector<float> ramp(kN);
  ASSERT_TRUE(BuildRowRamp(widths, kN, ramp));
  std::vector<Point2f> grid(kN * kN);
  ASSERT_TRUE(BuildSampleGrid(kInitialCalibration, kN, kN, grid));
  auto at = [&](int row, int col) { return grid[row * kN + col]; };

  struct Case {
    const char* name;
    double got;
    double want;
  };
  // The grid values follow from t. Row 166 has t = 0.378481, not the even 166 / 499 = 0.333. The
  // left edge runs from (69, 12) to (170, 769), so x = 69 + 0.378481 * 101 = 107.227 and y = 12 +
  // 0.378481 * 757 = 298.510. Columns are evenly spaced: at (250, 250) the row's ends are x =
  // 124.669 and 1237.205, and 250 / 499 of the way between them is 682.052.
  const Case cases[] = {
      {"Wm", widths.wm, 1086.667},
      {"Wa", widths.wa, 1075.800},
      {"r(166)", ramp[166], 1.063043},
      {"r(499)", ramp[499], 1.211956},
      {"t(1)", RowParameter(ramp, kN, 1), 0.002428},
      {"t(166)", RowParameter(ramp, kN, 166), 0.378481},
      {"t(250)", RowParameter(ramp, kN, 250), 0.551182},
      {"t(0)", RowParameter(ramp, kN, 0), 0.0},
      {"t(499)", RowParameter(ramp, kN, 499), 1.0},
      {"x(166, 0)", at(166, 0).x, 107.227},
      {"y(166, 0)", at(166, 0).y, 298.510},
      {"x(250, 250)", at(250, 250).x, 682.052},
      {"y(250, 250)", at(250, 250).y, 423.734},
  };
  // The tolerance matches the decimals written in the table; the bitwise checks below are the
  // strict ones.
  for (const Case& c : cases) EXPECT_NEAR(c.got, c.want, 0.001) << c.name;
  // The reference traces the same values bit for bit.
  EXPECT_TRUE(SameBits(trace.wm, widths.wm) && SameBits(trace.wa, widths.wa));
  for (int k = 0; k < kN; ++k) {
    // ASSERT ends the test at the first differing row, which names the place where the ramp
    // departs instead of printing every later row as well.
    ASSERT_TRUE(SameBits(trace.r[k], ramp[k])) << "r(" << k << ")";
    ASSERT_TRUE(SameBits(trace.t[k], RowParameter(ramp, kN, k))) << "t(" << k << ")";
  }
}

// The corners are compared with EXPECT_EQ, without tolerance: at both ends of a row and of a
// column the interpolation has to give back the calibration's own numbers, with no rounding left
// over.
TEST(SampleGridTest, CornersAreExact) {
  std::vector<Point2f> full(kN * kN), preview(kN * kN);
  ASSERT_TRUE(BuildSampleGrid(kInitialCalibration, kN, kN, full));
  ASSERT_TRUE(BuildSampleGrid(HalfScale(kInitialCalibration), kN, kN, preview));
  struct Case {
    const std::vector<Point2f>* grid;
    int row, col;
    float x, y;
  };
  // Row 0 is the top edge of the raw frame and row 499 the bottom edge. The preview corners are
  // half the full ones, for example 69 to 34.5 and 769 to 384.5, and halves like these are exact
  // in a float.
  const Case cases[] = {
      {&full, 0, 0, 69, 12},          {&full, 0, 499, 1305, 1},       {&full, 499, 0, 170, 769},
      {&full, 499, 499, 1182, 758},   {&preview, 0, 0, 34.5f, 6},     {&preview, 0, 499, 652.5f, 0.5f},
      {&preview, 499, 0, 85, 384.5f}, {&preview, 499, 499, 591, 379},
  };
  for (const Case& c : cases) {
    const Point2f p = (*c.grid)[c.row * kN + c.col];
    EXPECT_EQ(p.x, c.x) << (c.grid == &full ? "full" : "preview") << " (" << c.row << ", " << c.col << ")";
    EXPECT_EQ(p.y, c.y) << (c.grid == &full ? "full" : "preview") << " (" << c.row << ", " << c.col << ")";
  }
}

TEST(SampleGridTest, MatchesReferenceOnRandomCalibrations) {
  std::mt19937 rng(11);
  // Shifts of up to 80 pixels cannot flatten an edge: the left and right edges are both 757 rows
  // high, and two opposite shifts still leave 597. The build below can therefore be asserted in
  // every round.
  std::uniform_real_distribution<float> d(-80.0f, 80.0f);
  std::vector<Point2f> grid(kN * kN);
  for (int round = 0; round < 10; ++round) {
    WarpCalibration c = kInitialCalibration;
    for (Point2f* p : {&c.bottomLeft, &c.bottomRight, &c.topLeft, &c.topRight}) {
      p->x += d(rng);
      p->y += d(rng);
    }
    // The same buffer is used in every round, so each build has to overwrite all points of the one
    // before.
    ASSERT_TRUE(BuildSampleGrid(c, kN, kN, grid));
    EXPECT_TRUE(SameGrid(grid, ReferenceGrid(c))) << "round " << round;
  }
}

TEST(SampleGridTest, RefusesWhatItCannotBuild) {
  // Filled with -1 so that the loop further down can show that a refused build has written no
  // point at all.
  std::vector<Point2f> grid(kN * kN, Point2f{-1, -1});
  WarpCalibration left_flat = kInitialCalibration;
  // Gives the left edge a height of zero, one of the two degenerate shapes; the right edge gets
  // the same below. Either one alone is enough for a refusal.
  left_flat.topLeft.y = left_flat.bottomLeft.y;
  WarpCalibration right_flat = kInitialCalibration;
  right_flat.topRight.y = right_flat.bottomRight.y;
  EXPECT_FALSE(BuildSampleGrid(left_flat, kN, kN, grid));
  EXPECT_FALSE(BuildSampleGrid(right_flat, kN, kN, grid));
  // The column count comes before the row count. This call asks for a single column and the next
  // for only two rows; two columns are enough, as the last call of the test shows.
  EXPECT_FALSE(BuildSampleGrid(kInitialCalibration, 1, kN, grid));
  EXPECT_FALSE(BuildSampleGrid(kInitialCalibration, kN, 2, grid));
  // 2 * (kMaxGridRows + 1) points would easily fit this buffer, so the refusal comes from the row
  // limit and not from the size of the span.
  EXPECT_FALSE(BuildSampleGrid(kInitialCalibration, 2, kMaxGridRows + 1, grid));
  // One point short of kN * kN: the size of the span is checked before anything is written.
  EXPECT_FALSE(BuildSampleGrid(kInitialCalibration, kN, kN, std::span(grid).first(kN * kN - 1)));
  for (const Point2f& p : grid) ASSERT_TRUE(p.x == -1 && p.y == -1);
  // The ramp has room for 1000 rows.
  std::vector<Point2f> tall(2 * kMaxGridRows);
  EXPECT_TRUE(BuildSampleGrid(kInitialCalibration, 2, kMaxGridRows, tall));
}

// ---- per-pixel steps ------------------------------------------------

TEST(BandSharpenTest, WeightsOfA780RowFrame) {
  struct Case {
    int first, last, weight;
  };
  // The listed weights agree with 1000 * (d / 130)^2, truncated and capped at 1000, where d is the
  // distance in rows from the middle third, 260 ... 520. Row 200 has d = 60 and gives 213, row 131
  // has d = 129 and gives 984, row 600 has d = 80 and gives 378. Row 259 has d = 1, which
  // truncates to 0 although the row lies outside the middle third.
  const Case cases[] = {{0, 2, 0},       {3, 130, 1000},   {200, 200, 213}, {259, 259, 0},  {260, 520, 0},
                        {600, 600, 378}, {650, 777, 1000}, {778, 779, 0},   {131, 131, 984}};
  for (const Case& c : cases) {
    for (int cy = c.first; cy <= c.last; ++cy) {
      ASSERT_EQ(BandWeight(cy, 780), c.weight) << "row " << cy;
    }
  }
  // Starts above the frame and ends below it: rows that do not exist must give weight 0, too.
  for (int cy = -5; cy < 790; ++cy) {
    const bool inside = cy >= 0 && cy < 780;
    // The border is not symmetric: three rows at the top (0 ... 2) but two at the bottom (778 and
    // 779) get no sharpening. The reference is asked only for rows within these limits.
    const bool sharpened = inside && cy >= 3 && cy <= 777 && (cy < 260 || cy > 520);
    EXPECT_EQ(BandWeight(cy, 780), sharpened ? reference::Weight(cy, 780) : 0) << "row " << cy;
  }
}

TEST(BandSharpenTest, BorderAndMiddleThirdGetNoTerm) {
  const int w = 40, h = 60;  // h3 = 20: rows 20 ... 40 are the middle third
  std::vector<uint8_t> raw(w * h, 100);
  for (int r = 0; r < h; ++r) {
    // A checkerboard step of 150 over a texture of 0 ... 49 keeps values below 200 and makes
    // direct neighbours differ by at least 101. The expected zeros thus come from the position
    // rules and not from a flat picture.
    for (int c = 0; c < w; ++c)
      raw[r * w + c] = static_cast<uint8_t>((r * 7 + c * 13) % 50 + ((c + r) % 2) * 150);
  }
  const RawFrame f{raw.data(), w, h};
  const reference::Frame rf{raw.data(), w, h};
  struct Case {
    int cx, cy;
    bool zero;
  };
  // The column border has the same asymmetry as the rows: 3 is the first column with a term and w
  // - 3 the last. Row 19, next to the middle third, must still give a term here, whereas row 259
  // of a 780-row frame has weight 0. The last three cases lie outside the frame.
  const Case cases[] = {{0, 5, true},      {1, 5, true},     {2, 5, true},       {3, 5, false},
                        {w - 3, 5, false}, {w - 2, 5, true}, {w - 1, 5, true},   {10, 0, true},
                        {10, 2, true},     {10, 3, false},   {10, h - 3, false}, {10, h - 2, true},
                        {10, h - 1, true}, {10, 20, true},   {10, 40, true},     {10, 19, false},
                        {10, 41, false},   {-7, 5, true},    {10, -3, true},     {10, h + 4, true}};
  for (const Case& c : cases) {
    const float s = BandSharpen(f, c.cx, c.cy);
    if (c.zero) {
      EXPECT_EQ(s, 0.0f) << "(" << c.cx << ", " << c.cy << ")";
    } else {
      // Checked before the comparison with the reference, so that two zeros cannot pass as a
      // match.
      EXPECT_NE(s, 0.0f) << "(" << c.cx << ", " << c.cy << ")";
      EXPECT_TRUE(SameBits(s, reference::Sharpen(rf, c.cx, c.cy))) << "(" << c.cx << ", " << c.cy << ")";
    }
  }
}

TEST(BandSharpenTest, FullWeightGivesTheKernelSumOverNine) {
  // Rows of weight 1000 take the term as sum / 9: multiplying by 1000 and
  // dividing by 1000 again gives every quotient back to the bit.
  for (int sum = -8 * 255; sum <= 8 * 255; ++sum) {
    const float q = static_cast<float>(sum) / static_cast<float>(9);
    ASSERT_TRUE(SameBits((q * static_cast<float>(1000)) / 1000.0f, q)) << sum;
  }
}

TEST(OutputLevelTest, RoundingAndLimits) {
  struct Case {
    float sum;
    int full, preview;
  };
  // Full frames round to nearest, with 0.5 going up; preview frames drop the fraction. Both clamp
  // to 0 ... 255, so -300 becomes 0 instead of wrapping round in a byte. NaN gives 0 and the
  // infinities give the two limits, whichever kind of frame it is.
  const Case cases[] = {{254.5f, 255, 254}, {254.49f, 254, 254}, {0.5f, 1, 0},       {-0.4f, 0, 0},
                        {-0.6f, 0, 0},      {-300.0f, 0, 0},     {255.0f, 255, 255}, {300.0f, 255, 255},
                        {12.99f, 13, 12},   {kNaN, 0, 0},        {kInf, 255, 255},   {-kInf, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(OutputLevel(FullFrame, c.sum), c.full) << c.sum;
    EXPECT_EQ(OutputLevel(PreviewFrame, c.sum), c.preview) << c.sum;
  }
}

TEST(SamplerTest, BilinearGives254Point5BetweenTwoLevels) {
  const std::vector<uint8_t> raw = {254, 255, 254, 255};
  ContrastTable identity;
  // White point 255 leaves the levels as they are, so the result below shows the interpolation
  // alone.
  BuildStretchTable(identity, 255);
  // x = 0.5 lies halfway between the columns and y = 0 puts all the weight on the first row: (254
  // + 255) / 2 = 254.5, which a float holds exactly.
  const float v = SampleBilinear({raw.data(), 2, 2}, identity, 0.5f, 0.0f);
  EXPECT_EQ(v, 254.5f);
  // As a sum without sharpening term: rounded for full frames, truncated for preview.
  EXPECT_EQ(OutputLevel(FullFrame, 0.0f + v), 255);
  EXPECT_EQ(OutputLevel(PreviewFrame, 0.0f + v), 254);
}

TEST(SamplerTest, CubicPassesThroughItsMiddlePoints) {
  struct Case {
    float p0, p1, p2, p3, t, want;
  };
  // The wanted values agree with Catmull-Rom weights. At t = 0.5 they are -1/16, 9/16, 9/16,
  // -1/16, so 0, 255, 0, 255 gives 255 * 8 / 16 = 127.5. At t = 0.25 the second and fourth weights
  // sum to 0.84375, which gives 215.15625. At t = 0 and t = 1 the curve returns p1 and p2
  // themselves.
  const Case cases[] = {{10, 20, 30, 40, 0, 20},
                        {10, 20, 30, 40, 1, 30},
                        {10, 20, 30, 40, 0.5f, 25},
                        {77, 77, 77, 77, 0.3f, 77},
                        {0, 0, 255, 255, 0.5f, 127.5f},
                        {0, 255, 0, 255, 0.5f, 127.5f},
                        {0, 255, 0, 255, 0.25f, 215.15625f}};
  for (const Case& c : cases) {
    EXPECT_EQ(CubicInterpolate(c.p0, c.p1, c.p2, c.p3, c.t), c.want);
    EXPECT_TRUE(SameBits(CubicInterpolate(c.p0, c.p1, c.p2, c.p3, c.t),
                         reference::Cubic(c.p0, c.p1, c.p2, c.p3, c.t)));
  }
}

TEST(SamplerTest, SamplersMatchReferenceIncludingClampedPositions) {
  std::mt19937 rng(5);
  const int w = 23, h = 17;
  const auto raw = testing::RandomFrame(rng, w, h, 0, 0.0);
  ContrastTable table;
  BuildStretchTable(table, 230);
  const RawFrame f{raw.data(), w, h};
  const reference::Frame rf{raw.data(), w, h};
  // The range reaches past every side of the 23 x 17 frame, so many samples have some or all of
  // their neighbours clamped to the border.
  std::uniform_real_distribution<float> pos(-5.0f, 30.0f);
  // Besides NaN, infinities and values far beyond the int range, the list has the last column and
  // the last row, where the next neighbour is already outside the frame.
  const float odd_values[] = {kNaN, kInf, -kInf, 0.0f, -0.5f, float(w - 1), float(h - 1), 1e30f, -1e30f};
  for (int k = 0; k < 2000; ++k) {
    float x = pos(rng), y = pos(rng), dx = pos(rng) / 10, dy = pos(rng) / 10;
    // k % 10 picks which argument is replaced and k / 10 which value replaces it. Each of the
    // three arguments gets 200 replacements, so all nine values come up at least 22 times in each.
    if (k % 10 == 0) x = odd_values[(k / 10) % 9];
    if (k % 10 == 1) y = odd_values[(k / 10) % 9];
    if (k % 10 == 2) dy = odd_values[(k / 10) % 9];
    // The bitwise comparison matters for the odd positions: a result that is NaN has to match the
    // reference as well, which == could not express.
    ASSERT_TRUE(SameBits(SampleBilinear(f, table, x, y), reference::Bilinear(rf, table, x, y)))
        << x << ", " << y;
    ASSERT_TRUE(SameBits(SampleBicubic(f, table, x, y, dx, dy), reference::Bicubic(rf, table, x, y, dx, dy)))
        << x << ", " << y << " along " << dx << ", " << dy;
  }
}

// ---- whole frames ---------------------------------------------------

struct FrameCase {
  FrameKind kind;
  KernelPath path;
  int width, height;
};

// Builds the label that failure messages show, such as "full sse2 1320x780".
std::string Name(const FrameCase& c) {
  return std::string(c.kind == FullFrame ? "full " : "preview ") + PathName(c.path) +
         std::to_string(c.width) + "x" + std::to_string(c.height);
}

// Moves each corner coordinate by up to `spread` and then rounds it to tenths: 72.1416 becomes
// 721.416, then 721, then 72.1. The calibrations thus have the resolution of real ones, and most
// tenths are not exact in binary.
WarpCalibration Jittered(std::mt19937& rng, float spread) {
  std::uniform_real_distribution<float> d(-spread, spread);
  WarpCalibration c = kInitialCalibration;
  for (Point2f* p : {&c.bottomLeft, &c.bottomRight, &c.topLeft, &c.topRight}) {
    // The scanner stores tenths of a pixel.
    p->x = std::round((p->x + d(rng)) * 10.0f) / 10.0f;
    p->y = std::round((p->y + d(rng)) * 10.0f) / 10.0f;
  }
  return c;
}

TEST(CorrectFrameTest, MatchesReferenceOnInitialCalibration) {
  std::mt19937 rng(1);
  for (const FrameCase& c : {FrameCase{FullFrame, KernelPath::kAuto, 1320, 780},
                             FrameCase{FullFrame, KernelPath::kSse2, 1320, 780},
                             FrameCase{FullFrame, KernelPath::kScalar, 1320, 780},
                             FrameCase{PreviewFrame, KernelPath::kAuto, 660, 390},
                             FrameCase{PreviewFrame, KernelPath::kSse2, 660, 390},
                             FrameCase{PreviewFrame, KernelPath::kScalar, 660, 390},
                             // Larger than the scanner's frames: a ring of rows serves all the same.
                             FrameCase{FullFrame, KernelPath::kAuto, 2100, 1000}}) {
    // A new corrector for each case and no Load: the first Correct has to build the initial grids
    // by itself.
    Fixture fx;
    fx.corrector->SetKernelPath(c.path);
    const auto raw = testing::RandomFrame(rng, c.width, c.height, 236, 0.2);
    std::vector<uint8_t> out(kN * kN);
    ASSERT_EQ(fx.corrector->Correct(c.kind, raw, c.width, c.height, out), CorrectStatus::kOk);
    const auto grid =
        ReferenceGrid(c.kind == FullFrame ? kInitialCalibration : HalfScale(kInitialCalibration));
    // Compared ahead of the image, so that a wrong grid is told apart from a wrong pixel loop.
    EXPECT_TRUE(SameGrid(fx.corrector->Grid(c.kind), grid)) << Name(c);
    EXPECT_TRUE(testing::SameImage(out, ReferenceImage(c.kind, grid, raw, c.width, c.height), kN, kN))
        << Name(c);
  }
}

TEST(CorrectFrameTest, MatchesReferenceOnRandomFramesAndCalibrations) {
  std::mt19937 rng(2026);
  // One corrector serves all rounds, so each Load must fully replace the grids and plans that the
  // round before left behind.
  Fixture fx;
  std::vector<uint8_t> out(kN * kN);
  for (int round = 0; round < 12; ++round) {
    // Mostly the scanner's sizes; some frames smaller than the calibration, so
    // that clamped groups meet unclamped ones.
    const bool odd = round % 4 == 3;
    // Rounds 3, 7 and 11, which take random sizes, are also odd rounds, so it is preview frames
    // that get those sizes.
    const FrameKind kind = round % 2 == 0 ? FullFrame : PreviewFrame;
    const int w = odd ? std::uniform_int_distribution<int>(200, 1400)(rng) : (kind == FullFrame ? 1320 : 660);
    const int h = odd ? std::uniform_int_distribution<int>(100, 800)(rng) : (kind == FullFrame ? 780 : 390);
    // Even a spread of 300 leaves the left and right edges at least 757 - 600 = 157 rows high, so
    // the calibration is not degenerate and Load must report kBuilt. It does push many grid points
    // outside the frame.
    const WarpCalibration cal = Jittered(rng, round < 6 ? 40.0f : 300.0f);
    ASSERT_EQ(fx.corrector->Load(cal), LoadStatus::kBuilt);
    const auto grid = ReferenceGrid(kind == FullFrame ? cal : HalfScale(cal));
    ASSERT_TRUE(SameGrid(fx.corrector->Grid(kind), grid));
    const int peak = std::uniform_int_distribution<int>(200, 255)(rng);
    const auto raw = testing::RandomFrame(rng, w, h, peak, 0.15);
    const auto want = ReferenceImage(kind, grid, raw, w, h);
    for (KernelPath path : kAllPaths) {
      const FrameCase c{kind, path, w, h};
      fx.corrector->SetKernelPath(path);
      // Clears away the image of the path before. Without this a path that skipped some pixels
      // would still show correct ones there.
      std::fill(out.begin(), out.end(), 0x5A);
      ASSERT_EQ(fx.corrector->Correct(kind, raw, w, h, out), CorrectStatus::kOk);
      EXPECT_TRUE(testing::SameImage(out, want, kN, kN)) << Name(c) << ", round " << round;
    }
  }
}

TEST(CorrectFrameTest, Avx2PathRunsWhereAvailable) {
  Fixture fx;
  // The builtin returns an int that is nonzero, not necessarily 1, when the feature is present,
  // hence the comparison. A new corrector starts on the automatic path, which is what the next two
  // checks rely on.
  const bool avx2 = __builtin_cpu_supports("avx2") != 0;
  EXPECT_EQ(fx.corrector->UsesAvx2(), avx2);
  EXPECT_STREQ(fx.corrector->KernelName(), avx2 ? "avx2" : "sse2");
  fx.corrector->SetKernelPath(KernelPath::kSse2);
  EXPECT_FALSE(fx.corrector->UsesAvx2());
  EXPECT_STREQ(fx.corrector->KernelName(), "sse2");
  fx.corrector->SetKernelPath(KernelPath::kScalar);
  EXPECT_STREQ(fx.corrector->KernelName(), "scalar");
}

TEST(CorrectFrameTest, CalibrationsReachEveryFetchPath) {
  // The bit-exact comparisons cover the three ways the AVX2 loops fetch raw
  // pixels: groups on one raw row (row loads and shuffles), groups over two
  // adjacent rows (the same, each lane taking its row), and groups over more
  // (gathers), which a steeply tilted calibration has.
  using detail::GroupPlan;
  // The bottom edge climbs from raw row 769 to 458, that is 311 rows over 499 column steps or
  // about 0.62 per column, so a few neighbouring columns already span several rows. The initial
  // calibration climbs 11 rows in the same distance, about one row in 45 columns.
  const WarpCalibration steep{{170, 769}, {1182, 458}, {69, 12}, {1305, 1}};
  for (FrameKind kind : {FullFrame, PreviewFrame}) {
    for (const bool is_steep : {false, true}) {
      const WarpCalibration& cal = is_steep ? steep : kInitialCalibration;
      const auto lines = LinesOf(kind == FullFrame ? cal : HalfScale(cal));
      std::vector<GroupPlan> plans(detail::kGroupCount);
      detail::PlanGroups(*lines, plans.data());
      int one_row = 0, two_rows = 0;
      for (const auto& p : plans) {
        // Groups without a compact window are left out of both counts and so fall into the
        // remainder, which stands for the gathers.
        if (!(p.flags & GroupPlan::kCompactWindow)) continue;
        one_row += (p.flags & GroupPlan::kSameRow) != 0;
        two_rows += (p.flags & GroupPlan::kAdjacentRows) != 0;
      }
      const std::string what =
          std::string(kind == FullFrame ? "full" : "preview") + (is_steep ? ", steep" : ", initial");
      if (is_steep) {
        // The remainder is found by subtraction, which requires that no group carries both row
        // flags. The bounds are loose on purpose: they show that a path is well used, not how many
        // groups it gets.
        EXPECT_GT(detail::kGroupCount - one_row - two_rows, 1000) << what;
      } else {
        EXPECT_GT(one_row, detail::kGroupCount / 2) << what;
        EXPECT_GT(two_rows, 1000) << what;
      }
    }
  }
  // Full frames: the initial grid's bands need a small ring of rows, which
  // fits the scratch at any width; a strongly tilted grid's hundreds of rows,
  // which do not fit it at the scanner's width.
  for (const auto& [cal, small] :
       {std::pair{kInitialCalibration, true},
        std::pair{WarpCalibration{{170, 769}, {1182, 458}, {69, 12}, {1305, 1}}, false}}) {
    auto bands = std::make_unique<detail::RowBands>();
    detail::PlanRowBands(*LinesOf(cal), *bands);
    // 780 is the raw height of the scanner's full frame; the number of rows in the ring depends on
    // the grid's bands and on this height.
    const int rows = detail::RingRows(*bands, 780);
    if (small) {
      EXPECT_LE(rows, 32);
      // The cast comes before the multiplication, so the product is computed in size_t rather than
      // int. kMaxRawSide is the widest frame that Correct takes, hence the claim about any width.
      EXPECT_LE(size_t(rows) * kMaxRawSide, detail::kMappedCapacity);
    } else {
      EXPECT_GT(rows, 256);
      EXPECT_GT(size_t(rows) * 1320, detail::kMappedCapacity);
    }
  }
}

TEST(CorrectFrameTest, SmallWindowsMatchReference) {
  // Windows a quarter and a half of the scanner's, with the calibration
  // scaled to them: their full frames keep the cubic's parts per column
  // (one of them a little tilted, so that some groups span two rows), the
  // scanner's window keeps the mapped pixels.
  std::mt19937 rng(33);
  Fixture fx;
  std::vector<uint8_t> out(kN * kN);
  for (const float scale : {0.25f, 0.5f, 1.0f}) {
    WarpCalibration cal = kInitialCalibration;
    for (Point2f* p : {&cal.bottomLeft, &cal.bottomRight, &cal.topLeft, &cal.topRight}) {
      p->x *= scale;
      p->y *= scale;
    }
    // Scaled like the corners, so the shape stays the same at each size. At scale 1 the bottom
    // edge climbs 16 rows instead of 11; at scale 0.25 it climbs 4.
    cal.bottomRight.y -= 5.0f * scale;
    const int w = static_cast<int>(1320 * scale), h = static_cast<int>(780 * scale);
    ASSERT_EQ(fx.corrector->Load(cal), LoadStatus::kBuilt);
    auto bands = std::make_unique<detail::RowBands>();
    detail::PlanRowBands(*LinesOf(cal), *bands);
    // Confirms that the sizes really fall on both sides of the choice. If the rule in
    // UseCoefficientRing changed, the image comparisons could still pass while covering one of the
    // two methods only.
    EXPECT_EQ(detail::UseCoefficientRing(detail::RingRows(*bands, h), w, h), scale < 1.0f) << w << " x " << h;
    const auto grid = ReferenceGrid(cal);
    const auto raw = testing::RandomFrame(rng, w, h, 238, 0.2);
    const auto want = ReferenceImage(FullFrame, grid, raw, w, h);
    for (KernelPath path : kAllPaths) {
      fx.corrector->SetKernelPath(path);
      ASSERT_EQ(fx.corrector->Correct(FullFrame, raw, w, h, out), CorrectStatus::kOk);
      EXPECT_TRUE(testing::SameImage(out, want, kN, kN)) << Name({FullFrame, path, w, h});
    }
  }
}

TEST(CorrectFrameTest, Avx2MapsEveryStretchTableByItsArithmetic) {
  // GTEST_SKIP leaves the test here, so none of the AVX2 checks below run on a CPU without it.
  if (__builtin_cpu_supports("avx2") == 0) GTEST_SKIP() << "no AVX2";
  // Every table a full frame can select (white points 210 ... 255) is mapped
  // without lookups; the frames above check the images against the reference.
  for (int white = 210; white <= 255; ++white) {
    ContrastTable t;
    BuildStretchTable(t, static_cast<uint8_t>(white));
    EXPECT_TRUE(detail::Avx2MapsRowsByFormula(t.data())) << "white " << white;
  }
  // A table that is no running sum of one step is looked up.
  ContrastTable t;
  BuildStretchTable(t, 240);
  // Moves a single entry down by the smallest possible step. Even that must be noticed, because
  // the formula would give the old value and the image would no longer match the table bit for
  // bit.
  t[77] = std::nextafter(t[77], 0.0f);
  EXPECT_FALSE(detail::Avx2MapsRowsByFormula(t.data()));
  // White point 120 lies below the range tested above, and its table must be reported as one that
  // needs lookups.
  BuildStretchTable(t, 120);
  EXPECT_FALSE(detail::Avx2MapsRowsByFormula(t.data()));
}

TEST(CorrectFrameTest, RingsOfMappedRowsOfEverySizeMatchReference) {
  // The further the grid's rows stray over raw rows, the more table-mapped
  // rows a full frame's ring holds: a few, the whole frame, or more than the
  // scratch (then the vector loops look each tap up in the table).
  std::mt19937 rng(12);
  Fixture fx;
  std::vector<uint8_t> out(kN * kN);
  // Record which of the three cases actually came up. The check at the end fails if a change to
  // the scratch size or to the planning makes one of them disappear from this test.
  bool small_ring = false, whole_frame = false, beyond_scratch = false;
  // The largest tilt moves the bottom right corner from row 758 to 308. The right edge is then
  // still 307 rows high, so each of these calibrations can be built.
  for (float tilt : {0.0f, 40.0f, 120.0f, 311.0f, 450.0f}) {
    WarpCalibration cal = kInitialCalibration;
    cal.bottomRight.y -= tilt;
    ASSERT_EQ(fx.corrector->Load(cal), LoadStatus::kBuilt);
    const auto grid = ReferenceGrid(cal);
    auto bands = std::make_unique<detail::RowBands>();
    detail::PlanRowBands(*LinesOf(cal), *bands);
    for (const auto& [w, h] : {std::pair{1320, 780}, std::pair{400, 500}}) {
      const int rows = detail::RingRows(*bands, h);
      // A ring needs no more rows than the frame has, hence the min. The smaller frame has 400 *
      // 500 = 200000 pixels against 1029600, so the same tilt can fit the scratch at one size and
      // not at the other.
      const bool fits = size_t(std::min(rows, h)) * w <= detail::kMappedCapacity;
      small_ring = small_ring || (fits && rows < h);
      whole_frame = whole_frame || (fits && rows >= h);
      beyond_scratch = beyond_scratch || !fits;
      const auto raw = testing::RandomFrame(rng, w, h, 240, 0.2);
      const auto want = ReferenceImage(FullFrame, grid, raw, w, h);
      for (KernelPath path : kAllPaths) {
        fx.corrector->SetKernelPath(path);
        ASSERT_EQ(fx.corrector->Correct(FullFrame, raw, w, h, out), CorrectStatus::kOk);
        EXPECT_TRUE(testing::SameImage(out, want, kN, kN))
            << Name({FullFrame, path, w, h}) << ", tilt " << tilt << ", ring of " << rows << " rows";
      }
    }
  }
  EXPECT_TRUE(small_ring && whole_frame && beyond_scratch);
}

TEST(CorrectFrameTest, PreviewRowsOfEverySharpeningMatchReference) {
  // The vector loops take the sharpening weight of a preview row once where
  // all its raw rows share it (none, full, another), look it up per pixel
  // where they do not or where the row reaches the column border, and test
  // each group of a row that reaches the frame's edge.
  using detail::RowSharpening;
  WarpCalibration level = kInitialCalibration;  // untilted: each row on one raw row
  level.bottomRight.y = level.bottomLeft.y;
  level.topRight.y = level.topLeft.y;
  // Half of 4.5 and 6.0 is 2.25 and 3.0. Column 2 gets no sharpening term and column 3 does, so
  // the weight can change within a row and cannot be taken once for all of it.
  WarpCalibration left_border = kInitialCalibration;  // preview columns 2 ... 3 on the left
  left_border.topLeft.x = 4.5f;
  left_border.bottomLeft.x = 6.0f;
  // Half of 1318 is 659, the last of 660 columns, so the right neighbour of that sample would be
  // column 660, outside the frame.
  WarpCalibration right_edge = kInitialCalibration;  // every row reaches the last column
  right_edge.topRight.x = 1318.0f;
  right_edge.bottomRight.x = 1317.0f;
  const int w = 660, h = 390;
  std::vector<int32_t> weights(h);
  // One weight per raw row, worked out beforehand; the planner reads these instead of asking for
  // the weight of each row again.
  for (int r = 0; r < h; ++r) weights[r] = BandWeight(r, h);
  std::mt19937 rng(13);
  Fixture fx;
  std::vector<uint8_t> out(kN * kN);
  int none = 0, full = 0, uniform = 0, per_pixel = 0, edge = 0;
  const WarpCalibration steep{{170, 769}, {1182, 458}, {69, 12}, {1305, 1}};  // groups over many raw rows
  for (const WarpCalibration& cal : {kInitialCalibration, level, left_border, right_edge, steep}) {
    ASSERT_EQ(fx.corrector->Load(cal), LoadStatus::kBuilt);
    const auto lines = LinesOf(HalfScale(cal));
    for (int i = 0; i < kN; ++i) {
      // The frame is passed with its size but a null pixel pointer: a row's plan depends on the
      // grid, the frame size and the weights, and must not read pixels.
      const detail::PreviewRowPlan row = detail::PlanPreviewRow(*lines, i, {nullptr, w, h}, weights.data());
      // A row that is not inside counts as an edge row and nothing else; its sharpening class is
      // left out of the other counts.
      edge += !row.inside;
      if (!row.inside) continue;
      none += row.sharpening == RowSharpening::kNone;
      full += row.sharpening == RowSharpening::kFull;
      uniform += row.sharpening == RowSharpening::kUniform;
      per_pixel += row.sharpening == RowSharpening::kPerPixel;
    }
    const auto raw = testing::RandomFrame(rng, w, h, 250, 0.1);
    const auto want = ReferenceImage(PreviewFrame, ReferenceGrid(HalfScale(cal)), raw, w, h);
    for (KernelPath path : kAllPaths) {
      fx.corrector->SetKernelPath(path);
      ASSERT_EQ(fx.corrector->Correct(PreviewFrame, raw, w, h, out), CorrectStatus::kOk);
      EXPECT_TRUE(testing::SameImage(out, want, kN, kN)) << Name({PreviewFrame, path, w, h});
    }
  }
  // Lower bounds out of 5 * 500 = 2500 planned rows. They ensure that the image comparisons above
  // have gone through each kind of row many times.
  EXPECT_GT(none, 100);
  EXPECT_GT(full, 100);
  EXPECT_GT(uniform, 50);
  EXPECT_GT(per_pixel, 100);
  EXPECT_GT(edge, 100);
}

TEST(CorrectFrameTest, FirstOutputRowComesFromTheBottomEdge) {
  // Raw rows brighten downwards; the middle of the frame stays flat in each
  // row, so the image is the row level, flipped.
  for (FrameKind kind : {FullFrame, PreviewFrame}) {
    const int w = kind == FullFrame ? 1320 : 660, h = kind == FullFrame ? 780 : 390;
    std::vector<uint8_t> raw(w * h);
    // Levels run from 0 in the first raw row to 200 in the last, so they fit a byte and a level
    // tells which raw row it came from.
    for (int r = 0; r < h; ++r) std::fill_n(raw.begin() + r * w, w, static_cast<uint8_t>(r * 200 / (h - 1)));
    Fixture fx;
    std::vector<uint8_t> out(kN * kN);
    ASSERT_EQ(fx.corrector->Correct(kind, raw, w, h, out), CorrectStatus::kOk);
    const auto grid = fx.corrector->Grid(kind);
    // Output row 0, column 0 is grid row 499 (bottom-left corner); the last output row is grid row 0.
    const int bottom = raw[static_cast<int>(grid[499 * kN].y) * w];
    // With the initial calibration the top left corner is raw row 12, level 12 * 200 / 779 = 3,
    // and the bottom left corner is row 769, level 197. Preview frames give the same two levels
    // from rows 6 and 384.
    const int top = raw[static_cast<int>(grid[0].y) * w];
    EXPECT_GT(bottom, 180);
    EXPECT_LT(top, 10);
    // Two levels of tolerance allow for interpolation between raw rows and for the conversion to
    // whole levels.
    EXPECT_NEAR(out[0], bottom, 2) << (kind == FullFrame ? "full" : "preview");
    EXPECT_NEAR(out[499 * kN], top, 2) << (kind == FullFrame ? "full" : "preview");
    EXPECT_GT(out[kN / 2], out[499 * kN + kN / 2]);
  }
}

TEST(CorrectFrameTest, BuildsInitialGridsBeforeAnyCalibration) {
  Fixture fx;
  EXPECT_FALSE(fx.corrector->GridsBuilt());
  std::vector<uint8_t> raw(660 * 390, 128), out(kN * kN);
  // No Load has been called, so this frame has to trigger the build. A preview frame alone is
  // enough to build the grids of both kinds, as the checks below require.
  ASSERT_EQ(fx.corrector->Correct(PreviewFrame, raw, 660, 390, out), CorrectStatus::kOk);
  EXPECT_TRUE(fx.corrector->GridsBuilt());
  EXPECT_TRUE(SameGrid(fx.corrector->Grid(FullFrame), ReferenceGrid(kInitialCalibration)));
  EXPECT_TRUE(SameGrid(fx.corrector->Grid(PreviewFrame), ReferenceGrid(HalfScale(kInitialCalibration))));
  // The four bilinear weights may sum to just below 1, and preview values truncate.
  for (uint8_t v : out) ASSERT_TRUE(v == 128 || v == 127) << int(v);
}

TEST(CorrectFrameTest, DegenerateCalibrationKeepsTheGrids) {
  WarpCalibration flat = kInitialCalibration;
  flat.topLeft.y = flat.bottomLeft.y;
  {
    // Before any valid grid, the initial calibration's grids serve.
    Fixture fx;
    // The status reports the refusal, yet the call does not leave the corrector without grids:
    // GridsBuilt() is true afterwards.
    EXPECT_EQ(fx.corrector->Load(flat), LoadStatus::kDegenerate);
    EXPECT_TRUE(fx.corrector->GridsBuilt());
    EXPECT_TRUE(SameGrid(fx.corrector->Grid(FullFrame), ReferenceGrid(kInitialCalibration)));
    EXPECT_TRUE(SameGrid(fx.corrector->Grid(PreviewFrame), ReferenceGrid(HalfScale(kInitialCalibration))));
  }
  {
    Fixture fx;
    std::mt19937 rng(3);
    const WarpCalibration good = Jittered(rng, 30);
    ASSERT_EQ(fx.corrector->Load(good), LoadStatus::kBuilt);
    WarpCalibration right_flat = good;
    right_flat.topRight.y = right_flat.bottomRight.y;
    EXPECT_EQ(fx.corrector->Load(right_flat), LoadStatus::kDegenerate);
    // Calibration() now returns the refused values, whose top right y equals the bottom right one,
    // while the grids still belong to `good`. After a degenerate Load the two therefore do not
    // describe the same thing.
    EXPECT_EQ(fx.corrector->Calibration().topRight.y, good.bottomRight.y);
    EXPECT_TRUE(SameGrid(fx.corrector->Grid(FullFrame), ReferenceGrid(good)));
    EXPECT_TRUE(SameGrid(fx.corrector->Grid(PreviewFrame), ReferenceGrid(HalfScale(good))));
  }
}

TEST(CorrectFrameTest, OutOfFrameCalibrationsGiveClampedImages) {
  // Calibrations the scanner might send that do not fit the frame at all.
  WarpCalibration far = {{-5e5f, 9e5f}, {7e6f, 3e5f}, {-2e6f, -4e5f}, {3e6f, -8e6f}, kN, kN};
  // A single NaN coordinate leaves the heights of both edges intact but spreads into the x of the
  // points interpolated from that corner.
  WarpCalibration nan = kInitialCalibration;
  nan.topLeft.x = kNaN;
  // The left edge alone is 3e38 - (-3e38) = 6e38 high, beyond the largest float of about 3.4e38,
  // so the difference becomes infinite.
  WarpCalibration huge = {{0, 3e38f}, {1e-30f, 1}, {3e38f, -3e38f}, {-3e38f, 0}, kN, kN};
  // Here the corners are out of order: left lies to the right of right, and the left edge runs
  // upwards.
  WarpCalibration tilted = {{1100, 20}, {30, 700}, {1250, 760}, {60, 5}, kN, kN};
  std::mt19937 rng(9);
  // Several of these frames are narrower or lower than the four points of the cubic; in the 1 x 1
  // frame every neighbour clamps to the same pixel.
  const int sizes[][2] = {{16, 12}, {1, 1}, {3, 700}, {900, 2}, {1320, 780}};
  for (const WarpCalibration& cal : {far, nan, huge, tilted}) {
    Fixture fx;
    // The status is left unchecked because this test is about the images: they must be right for
    // whatever grids the corrector holds afterwards.
    fx.corrector->Load(cal);
    for (const auto& size : sizes) {
      const int w = size[0], h = size[1];
      // Exactly w * h bytes: any read past them is an ASan report.
      const auto raw = testing::RandomFrame(rng, w, h, 220, 0.3);
      for (FrameKind kind : {FullFrame, PreviewFrame}) {
        // Takes the corrector's own grid instead of the reference's, which limits the comparison
        // to sampling and clamping.
        const auto want = ReferenceImage(kind, fx.corrector->Grid(kind), raw, w, h);
        for (KernelPath path : kAllPaths) {
          fx.corrector->SetKernelPath(path);
          std::vector<uint8_t> out(kN * kN);
          ASSERT_EQ(fx.corrector->Correct(kind, raw, w, h, out), CorrectStatus::kOk);
          EXPECT_TRUE(testing::SameImage(out, want, kN, kN)) << Name({kind, path, w, h});
        }
      }
    }
  }
}

TEST(CorrectFrameTest, RefusesFramesThatDoNotFitTheirBuffers) {
  Fixture fx;
  std::vector<uint8_t> raw(100 * 50, 7), out(kN * kN, 0x33);
  struct Case {
    const char* name;
    std::span<const uint8_t> raw;
    int w, h;
    size_t out_size;
    CorrectStatus want;
  };
  // The buffer holds 100 * 50 = 5000 bytes, so 51 rows would need 5100. The short output lacks a
  // single byte, and the last case shows that an exact fit is accepted.
  const Case cases[] = {
      {"frame larger than its buffer", raw, 100, 51, out.size(), CorrectStatus::kBadFrame},
      {"zero width", raw, 0, 50, out.size(), CorrectStatus::kBadFrame},
      {"negative height", raw, 100, -50, out.size(), CorrectStatus::kBadFrame},
      {"null frame", {}, 100, 50, out.size(), CorrectStatus::kBadFrame},
      {"too wide", raw, kMaxRawSide + 1, 0, out.size(), CorrectStatus::kBadFrame},
      {"short output", raw, 100, 50, out.size() - 1, CorrectStatus::kBadOutput},
      {"fits", raw, 100, 50, out.size(), CorrectStatus::kOk},
  };
  for (const Case& c : cases) {
    std::fill(out.begin(), out.end(), 0x33);
    EXPECT_EQ(fx.corrector->Correct(FullFrame, c.raw, c.w, c.h, std::span(out).first(c.out_size)), c.want)
        << c.name;
    if (c.want != CorrectStatus::kOk) {
      // A refused frame must leave the output as it was, with no partly written image.
      for (uint8_t v : out) ASSERT_EQ(v, 0x33) << c.name;
    }
  }
  WarpCalibration odd = kInitialCalibration;
  odd.output_width = 640;
  EXPECT_EQ(fx.corrector->Load(odd), LoadStatus::kUnsupportedSize);
  // Unlike a degenerate calibration, one with an unsupported output size is not kept:
  // Calibration() still has the former width.
  EXPECT_EQ(fx.corrector->Calibration().output_width, kN);
}

TEST(CorrectFrameTest, AllocatesNothingPerFrameOrCalibration) {
  Fixture fx;
  std::mt19937 rng(4);
  const auto full = testing::RandomFrame(rng, 1320, 780, 240, 0.2);
  const auto preview = testing::RandomFrame(rng, 660, 390, 240, 0.2);
  std::vector<uint8_t> out(kN * kN);
  fx.corrector->Load(kInitialCalibration);
  // The first frames settle the once-only statics.
  fx.corrector->Correct(FullFrame, full, 1320, 780, out);
  fx.corrector->Correct(PreviewFrame, preview, 660, 390, out);
  for (KernelPath path : kAllPaths) {
    fx.corrector->SetKernelPath(path);
    // Created once the buffers exist and the path is set, so that its count covers the Load and
    // Correct calls below and nothing from the setup.
    const ::tarn::testing::AllocationCounter allocations;
    fx.corrector->Load(kInitialCalibration);
    fx.corrector->Correct(FullFrame, full, 1320, 780, out);
    fx.corrector->Correct(PreviewFrame, preview, 660, 390, out);
    // A preview four times the usual area, straight after one of the usual size: a change of frame
    // size must not make any buffer grow.
    fx.corrector->Correct(PreviewFrame, full, 1320, 780, out);  // another frame size
    EXPECT_EQ(allocations.count(), 0);
  }
}

TEST(CorrectFrameTest, ProcessWideFunctionsShareOneCorrector) {
  std::mt19937 rng(8);
  const WarpCalibration cal = Jittered(rng, 20);
  // This changes state shared by the whole process, and the calibration stays loaded after the
  // test. The other tests work on correctors of their own and are not affected.
  EXPECT_EQ(LoadWarpCalibration(cal), LoadStatus::kBuilt);
  EXPECT_EQ(ProcessWarpCorrector().Calibration().topLeft.x, cal.topLeft.x);
  const auto raw = testing::RandomFrame(rng, 1320, 780, 244, 0.25);
  std::vector<uint8_t> out(kN * kN);
  ASSERT_EQ(CorrectFrame(FullFrame, raw, 1320, 780, out), CorrectStatus::kOk);
  EXPECT_TRUE(ProcessContrastTables().StretchSelected());
  // The frame's white point is 244, so that level maps to 255. The table is a running sum of one
  // step, whose rounding errors explain the small tolerance; from the next level on the entry is
  // exactly 255.
  EXPECT_NEAR(ProcessContrastTables().Stretch()[244], 255.0f, 0.01f);
  EXPECT_EQ(ProcessContrastTables().Stretch()[245], 255.0f);
  EXPECT_TRUE(testing::SameImage(out, ReferenceImage(FullFrame, ReferenceGrid(cal), raw, 1320, 780), kN, kN));
  // Reads the larger buffer as a 660 x 390 frame; a buffer with more bytes than the frame needs is
  // accepted.
  ASSERT_EQ(CorrectFrame(PreviewFrame, raw, 660, 390, out), CorrectStatus::kOk);
  // Compares addresses: after a preview frame the current table is the identity table object
  // itself, not a copy, and the stretch chosen by the full frame before is no longer current.
  EXPECT_EQ(&CurrentContrastTable(), &ProcessContrastTables().Identity());
}

}  // namespace
}  // namespace tarn::imaging
