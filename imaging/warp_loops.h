// SPDX-License-Identifier: MIT
// The per-frame loops of the warp correction, written once over the vectors
// of an instruction set. Each unit that compiles them for one instruction set
// (warp_kernels_sse2.cpp, warp_kernels_avx2.cpp) includes this header after
// its target pragma, with everything the loops use included before it, and
// instantiates the loops with a traits type of its own:
//
//   F, I              vectors of kLanes floats and of kLanes int32
//   kLanes, kGroupsPerRow, GroupStart(g)
//                     how an output row is taken in groups of kLanes pixels
//   kPlanned          whether the loops pass the group plans to Weights/Fetch
//   kPipelined        whether a preview row overlaps each group with the next
//   Load, StoreF, Set, Add, Sub, Mul, Div, And, Truncate, ToFloat, InRange, All
//                     the float operations, lane by lane, and the group test
//   LoadI, StoreI, SetI, AddI, SubI, AndI, OrI, AnyNegative, RowOffset
//                     the integer operations the taps of a crossing need,
//                     and the sign test of its bounds
//   Window, Weights, Any, Fetch, SharpenSum, Sharpen, ByteAsFloat
//                     the raw pixels of the bilinear taps and of the
//                     sharpening window, the kernel sum and the term
//   BilinearTaps, TapsOf, FetchTaps
//                     a preview group's four raw values per lane, from its
//                     window or fetched alone
//   Taps<kDirect>     a crossing's four table values per lane, from the
//                     mapped rows or looked up in the table, at offsets
//                     worked out before
//   RowMapper, Store  raw rows through the table; eight bits out
//   StoreQuads        four vectors interleaved (the ring of cubic parts)
//   StorePair         two groups side by side out at once (kPipelined only)
//
// The loops and everything here have internal linkage, so that every unit's
// instantiations stay its own, compiled for its instruction set: no linker
// may take one unit's copy for another's. Lane for lane they do the per-pixel
// steps of warp_pixel.h, in the same order; groups whose reads could leave the
// frame go through those clamped steps instead.
#pragma once

#include <type_traits>

#include "imaging/warp_pixel.h"

namespace tarn::imaging::detail {
namespace {

// The parts of CubicInterpolate that do not depend on t: A, B and p2 - p0.
template <class V>
struct CubicParts {
  typename V::F a, b, d;
};

template <class V>
CubicParts<V> PartsOf(typename V::F p0, typename V::F p1, typename V::F p2, typename V::F p3) {
  return {V::Sub(V::Add(V::Sub(V::Mul(V::Set(2.0f), p0), V::Mul(V::Set(5.0f), p1)), V::Mul(V::Set(4.0f), p2)),
                 p3),
          V::Add(V::Sub(V::Sub(V::Mul(V::Set(3.0f), p1), p0), V::Mul(V::Set(3.0f), p2)), p3), V::Sub(p2, p0)};
}

// The rest of CubicInterpolate, from its parts, p1 and t.
template <class V>
typename V::F CubicFrom(typename V::F a, typename V::F b, typename V::F d, typename V::F p1,
                        typename V::F t) {
  auto r = V::Mul(V::Add(a, V::Mul(b, t)), t);
  r = V::Mul(V::Add(r, d), t);
  return V::Add(V::Mul(r, V::Set(0.5f)), p1);
}

template <class V>
typename V::F CubicOf(typename V::F p0, typename V::F p1, typename V::F p2, typename V::F p3,
                      typename V::F t) {
  const CubicParts<V> c = PartsOf<V>(p0, p1, p2, p3);
  return CubicFrom<V>(c.a, c.b, c.d, p1, t);
}

// The group plan of group g of output row i, for the instruction sets that use them.
template <class V>
const GroupPlan* PlanOf(const GroupPlan* plans, int i, int g) {
  if constexpr (V::kPlanned) {
    return plans + static_cast<size_t>(i) * kGroupsPerRow + g;
  } else {
    return nullptr;
  }
}

// How the band sharpening weights of an output row's preview pixels are had.
// The few raw rows one output row reads mostly share one weight (0 in the
// middle third, 1000 from a sixth of the height outwards), so most rows take
// it once instead of once per pixel.
enum class RowSharpening {
  kNone,      // every pixel's weight is 0
  kFull,      // every pixel's weight is 1000
  kUniform,   // every pixel has the row's one weight
  kPerPixel,  // looked up per pixel
};

// What output row i of a preview frame needs before its groups are worked:
// whether every group reads inside the frame, and how its weights are had.
struct PreviewRowPlan {
  bool inside = false;
  RowSharpening sharpening = RowSharpening::kPerPixel;
  int32_t weight = 0;  // for kUniform
};

inline bool Within(float v, float lo, float hi) { return v >= lo && v < hi; }  // NaN: false

// Along a row x and y each change one way only: h = fraction * span, x = x_left + h
// and y = slope * h + y_left are rounded multiplications and additions of the
// growing fraction, and rounding keeps order. So the two ends of a row bound
// all its points, and a NaN or an infinity among them shows at an end.
struct RowEnds {
  float x0, x1, y0, y1;
};

inline RowEnds EndsOfRow(const GridLines& grid, int i) {
  const float h0 = grid.fraction[0] * grid.span[i];
  const float h1 = grid.fraction[kOutputWidth - 1] * grid.span[i];
  return {grid.x_left[i] + h0, grid.x_left[i] + h1, grid.slope[i] * h0 + grid.y_left[i],
          grid.slope[i] * h1 + grid.y_left[i]};
}

// How the pixels of a row that read raw rows first ... last, with truncated x
// below width - 2 and the smallest x x_min, take their weights. `weight` is
// the rows' one weight, or -1 when they do not share one.
inline RowSharpening SharedSharpening(const int32_t* row_weight, int first, int last, float x_min,
                                      int32_t& weight) {
  weight = row_weight[first];
  for (int r = first + 1; r <= last; ++r) {
    if (row_weight[r] != weight) {
      weight = -1;
      return RowSharpening::kPerPixel;
    }
  }
  // Columns 3 ... width - 3 take their row's weight, the others none.
  if (weight == 0) return RowSharpening::kNone;
  if (x_min >= 3.0f) return weight == 1000 ? RowSharpening::kFull : RowSharpening::kUniform;
  return RowSharpening::kPerPixel;
}

inline PreviewRowPlan PlanPreviewRow(const GridLines& grid, int i, const RawFrame& raw,
                                     const int32_t* row_weight) {
  PreviewRowPlan plan;
  const RowEnds e = EndsOfRow(grid, i);
  // A pixel reads bytes ix - 1 ... ix + 2 of rows iy - 1 ... iy + 1.
  const float x_hi = static_cast<float>(raw.width - 2), y_hi = static_cast<float>(raw.height - 1);
  plan.inside = Within(e.x0, 1.0f, x_hi) && Within(e.x1, 1.0f, x_hi) && Within(e.y0, 1.0f, y_hi) &&
                Within(e.y1, 1.0f, y_hi);
  if (!plan.inside) return plan;
  const int first = static_cast<int>(std::min(e.y0, e.y1)), last = static_cast<int>(std::max(e.y0, e.y1));
  int32_t weight = 0;
  plan.sharpening = SharedSharpening(row_weight, first, last, std::min(e.x0, e.x1), weight);
  if (plan.sharpening == RowSharpening::kFull || plan.sharpening == RowSharpening::kUniform) {
    plan.weight = weight;
  }
  return plan;
}

// The sharpening term of a group from its kernel sums, as BandSharpen makes it.
template <class V, RowSharpening kSharpening>
[[gnu::always_inline]] inline typename V::F PreviewTerm(typename V::I sum, typename V::I weights,
                                                        typename V::F row_weight) {
  const auto q = V::Div(V::ToFloat(sum), V::Set(9.0f));
  if constexpr (kSharpening == RowSharpening::kFull) {
    // (q * 1000) / 1000 gives q back for every sum the kernel can make.
    return q;
  } else if constexpr (kSharpening == RowSharpening::kUniform) {
    return V::Div(V::Mul(q, row_weight), V::Set(1000.0f));
  } else {
    // Lanes of weight 0 add a signed zero, which leaves the truncation alone.
    return V::Div(V::Mul(q, V::ToFloat(weights)), V::Set(1000.0f));
  }
}

// The bilinear sample of a group from its four taps and its fractions.
template <class V>
[[gnu::always_inline]] inline typename V::F PreviewSample(const typename V::BilinearTaps& p, typename V::F fx,
                                                          typename V::F fy) {
  const auto one = V::Set(1.0f);
  const auto gx1 = V::Sub(one, fx);
  const auto gy1 = V::Sub(one, fy);
  auto v = V::Add(V::Mul(p.p01, V::Mul(gy1, fx)), V::Mul(p.p00, V::Mul(gy1, gx1)));
  v = V::Add(v, V::Mul(p.p10, V::Mul(gx1, fy)));
  return V::Add(v, V::Mul(p.p11, V::Mul(fy, fx)));
}

// A preview group between its loads and its weighing: its taps or its
// sharpening window, its fractions and weights.
template <class V>
struct PreviewGroup {
  typename V::BilinearTaps taps;  // without a sharpening term
  typename V::Window win;         // with one
  typename V::F fx, fy;
  typename V::I weights;
  bool sharpen;
  int j;
};

// A group's loads: its sharpening window where it has a term, else only
// the four raw values per lane that its sample weighs.
template <class V, RowSharpening kSharpening>
[[gnu::always_inline]] inline PreviewGroup<V> LoadPreviewGroup(const RawFrame& raw, size_t size,
                                                              const GroupPlan* plan, typename V::I ix,
                                                              typename V::I iy, typename V::F fx,
                                                              typename V::F fy, typename V::I weights,
                                                              bool sharpen, int j) {
  PreviewGroup<V> s;
  s.j = j;
  s.fx = fx;
  s.fy = fy;
  s.weights = weights;
  s.sharpen = sharpen;
  if (kSharpening != RowSharpening::kNone && sharpen) {
    s.win = V::Fetch(raw, size, plan, ix, iy, true);
  } else {
    s.taps = V::FetchTaps(raw, size, plan, ix, iy);
  }
  return s;
}

// A group's value: the bilinear sample of its raw bytes (the identity
// table: a raw byte is its own value), and the sharpening term where it has
// one.
template <class V, RowSharpening kSharpening>
[[gnu::always_inline]] inline typename V::F WeighPreviewGroup(const PreviewGroup<V>& s,
                                                              typename V::F row_weight) {
  if (kSharpening != RowSharpening::kNone && s.sharpen) {
    const auto v = PreviewSample<V>(V::TapsOf(s.win), s.fx, s.fy);
    return V::Add(PreviewTerm<V, kSharpening>(V::SharpenSum(s.win), s.weights, row_weight), v);
  }
  return PreviewSample<V>(s.taps, s.fx, s.fy);
}

// One output row of a preview frame that may read outside the frame: each
// group is tested, and the groups that could go through the clamped
// per-pixel steps.
template <class V>
void PreviewRowChecked(const GridLines& grid, int i, const GroupPlan* plans, const RawFrame& raw,
                       const float* table, const int32_t* row_weight, uint8_t* dst) {
  using F = typename V::F;
  using I = typename V::I;
  const int w = raw.width;
  const size_t size = static_cast<size_t>(w) * raw.height;
  const F one = V::Set(1.0f);
  const F x_hi = V::Set(static_cast<float>(w - 2));
  const F y_hi = V::Set(static_cast<float>(raw.height - 1));
  const F x_left = V::Set(grid.x_left[i]);
  const F y_left = V::Set(grid.y_left[i]);
  const F span = V::Set(grid.span[i]);
  const F slope = V::Set(grid.slope[i]);
  for (int g = 0; g < V::kGroupsPerRow; ++g) {
    const int j = V::GroupStart(g);
    const GroupPlan* plan = PlanOf<V>(plans, i, g);
    const F h = V::Mul(V::Load(grid.fraction + j), span);
    const F x = V::Add(x_left, h);
    const F y = V::Add(V::Mul(slope, h), y_left);
    if (!V::All(V::And(V::InRange(x, one, x_hi), V::InRange(y, one, y_hi)))) {
      alignas(32) float gx[V::kLanes], gy[V::kLanes];
      V::StoreF(gx, x);
      V::StoreF(gy, y);
      for (int l = 0; l < V::kLanes; ++l) dst[j + l] = PreviewPixel(raw, table, row_weight, gx[l], gy[l]);
      continue;
    }
    const I ix = V::Truncate(x);
    const I iy = V::Truncate(y);
    const I weights = V::Weights(row_weight, plan, ix, iy, w);
    const bool sharpen = V::Any(weights);
    const PreviewGroup<V> s = LoadPreviewGroup<V, RowSharpening::kPerPixel>(
        raw, size, plan, ix, iy, V::Sub(x, V::ToFloat(ix)), V::Sub(y, V::ToFloat(iy)), weights, sharpen, j);
    V::Store(dst + j, WeighPreviewGroup<V, RowSharpening::kPerPixel>(s, one));
  }
}

// One output row of a preview frame whose reads all lie in the frame. Each
// group is worked in three steps, its points, its loads and its weighing;
// where the instruction set asks for it (V::kPipelined), each step a group
// behind the one before, so that what the processor is given next mostly
// has its inputs ready.
template <class V, RowSharpening kSharpening>
void PreviewRowInside(const GridLines& grid, int i, const GroupPlan* plans, const RawFrame raw,
                      const int32_t* row_weight, int32_t row_weight_value, uint8_t* dst) {
  using F = typename V::F;
  using I = typename V::I;
  const int w = raw.width;
  const size_t size = static_cast<size_t>(w) * raw.height;
  // The row's points are made group by group from its line, as GridLines::Row makes them.
  const F x_left = V::Set(grid.x_left[i]);
  const F y_left = V::Set(grid.y_left[i]);
  const F span = V::Set(grid.span[i]);
  const F slope = V::Set(grid.slope[i]);
  const F weight_value = V::Set(static_cast<float>(row_weight_value));
  struct Points {
    int j;
    const GroupPlan* plan;
    I ix, iy;
    F fx, fy;
  };
  auto points = [&](int g) __attribute__((always_inline)) {
    Points p;
    p.j = V::GroupStart(g);
    p.plan = PlanOf<V>(plans, i, g);
    const F h = V::Mul(V::Load(grid.fraction + p.j), span);
    const F x = V::Add(x_left, h);
    const F y = V::Add(V::Mul(slope, h), y_left);
    p.ix = V::Truncate(x);
    p.iy = V::Truncate(y);
    p.fx = V::Sub(x, V::ToFloat(p.ix));
    p.fy = V::Sub(y, V::ToFloat(p.iy));
    return p;
  };
  auto first = [&](const Points& p) __attribute__((always_inline)) {
    I weights{};
    bool sharpen = kSharpening != RowSharpening::kNone;
    if constexpr (kSharpening == RowSharpening::kPerPixel) {
      weights = V::Weights(row_weight, p.plan, p.ix, p.iy, w);
      sharpen = V::Any(weights);
    }
    return LoadPreviewGroup<V, kSharpening>(raw, size, p.plan, p.ix, p.iy, p.fx, p.fy, weights, sharpen, p.j);
  };
  auto value = [&](const PreviewGroup<V>& s) __attribute__((always_inline)) {
    return WeighPreviewGroup<V, kSharpening>(s, weight_value);
  };
  if constexpr (V::kPipelined) {
    Points p = points(1);
    PreviewGroup<V> s = first(points(0));
    int g = 2;
    // Two groups a turn, side by side in the output, stored at once.
    for (; g + 1 < V::kGroupsPerRow; g += 2) {
      const Points q = points(g);
      const PreviewGroup<V> t = first(p);
      const F a = value(s);
      const Points r = points(g + 1);
      const PreviewGroup<V> u = first(q);
      V::StorePair(dst + s.j, a, value(t));
      s = u;
      p = r;
    }
    for (; g < V::kGroupsPerRow; ++g) {
      const Points q = points(g);
      const PreviewGroup<V> t = first(p);
      V::Store(dst + s.j, value(s));
      s = t;
      p = q;
    }
    const PreviewGroup<V> last = first(p);
    V::Store(dst + s.j, value(s));
    V::Store(dst + last.j, value(last));
  } else {
    for (int g = 0; g < V::kGroupsPerRow; ++g) {
      const PreviewGroup<V> s = first(points(g));
      V::Store(dst + s.j, value(s));
    }
  }
}

template <class V>
void PreviewLoop(const GridLines& grid, const GroupPlan* plans, const RawFrame& raw, const float* table,
                 const int32_t* row_weight, uint8_t* out) {
  for (int i = 0; i < kOutputHeight; ++i) {
    uint8_t* dst = out + static_cast<size_t>(kOutputHeight - 1 - i) * kOutputWidth;
    const PreviewRowPlan row = PlanPreviewRow(grid, i, raw, row_weight);
    if (!row.inside) {
      PreviewRowChecked<V>(grid, i, plans, raw, table, row_weight, dst);
      continue;
    }
    switch (row.sharpening) {
      case RowSharpening::kNone:
        PreviewRowInside<V, RowSharpening::kNone>(grid, i, plans, raw, row_weight, 0, dst);
        break;
      case RowSharpening::kFull:
        PreviewRowInside<V, RowSharpening::kFull>(grid, i, plans, raw, row_weight, 0, dst);
        break;
      case RowSharpening::kUniform:
        PreviewRowInside<V, RowSharpening::kUniform>(grid, i, plans, raw, row_weight, row.weight, dst);
        break;
      case RowSharpening::kPerPixel:
        PreviewRowInside<V, RowSharpening::kPerPixel>(grid, i, plans, raw, row_weight, 0, dst);
        break;
    }
  }
}

// How output row i of a full frame takes its sharpening weights: the same
// kinds as a preview row (PlanPreviewRow, whose argument on the two ends it
// shares), for the groups that read inside the frame: their truncated x lie
// below width - 2 and their rows within the frame. `weight` is the rows' one
// weight, or -1 when they do not share one.
struct FullRowSharpening {
  RowSharpening sharpening = RowSharpening::kPerPixel;
  int32_t weight = -1;
  int32_t row = 0;  // one of the rows, for kPerPixel with a shared weight
};

inline FullRowSharpening PlanFullRowSharpening(const GridLines& grid, int i, const RawFrame& raw,
                                               const int32_t* row_weight) {
  FullRowSharpening plan;
  const RowEnds e = EndsOfRow(grid, i);
  if (e.y0 != e.y0 || e.y1 != e.y1) return plan;  // NaN
  const int last_row = raw.height - 1;
  const int first = static_cast<int>(ClampCoord(std::min(e.y0, e.y1), last_row));
  const int last = static_cast<int>(ClampCoord(std::max(e.y0, e.y1), last_row));
  plan.sharpening = SharedSharpening(row_weight, first, last, std::min(e.x0, e.x1), plan.weight);
  plan.row = first;
  return plan;
}

// Where the bicubic taps of a full frame come from: the rows of the ring of
// table-mapped rows (kDirect false), or the raw rows, each tap put through
// the table where it is read (kDirect true, a ring of 0 rows whose mask keeps
// every bit), as the row mapping would.
template <class Mapper>
struct TapSource {
  const uint8_t* raw;
  const float* mapped;
  const float* table;
  const Mapper& map;
};

// Where the taps of a crossing come from (TapSource).
enum class TapKind {
  kMapped,        // the ring of table-mapped rows
  kCoefficients,  // the ring of each column's cubic parts
  kDirect,        // the raw rows
};

// Raw rows into the ring of cubic parts: each column c of a mapped run (but
// the first and the last two) becomes A, B, p2 - p0 and p1 of the taps
// c - 1 ... c + 2, at four times the column's place in a ring of mapped rows.
// A crossing at column c then takes its four parts in one read, and only t
// is left to the pass that reads them: at small windows, where each column
// serves many crossings, that is less work than the parts for every crossing.
template <class V>
class CoefficientRows {
 public:
  // line: room for a raw row of the table's values, apart from the ring.
  CoefficientRows(const typename V::RowMapper& map, float* ring, float* line)
      : map_(map), ring_(ring), line_(line) {}

  // dst: where MappedRows would map the run, in a ring of mapped rows at `ring`.
  void operator()(const uint8_t* src, float* dst, int width) const {
    map_(src, line_, width);
    float* out = ring_ + 4 * (dst - ring_);
    int c = 1;
    for (; c + V::kLanes + 2 <= width; c += V::kLanes) {
      const typename V::F p1 = V::Load(line_ + c);
      const CubicParts<V> parts =
          PartsOf<V>(V::Load(line_ + c - 1), p1, V::Load(line_ + c + 1), V::Load(line_ + c + 2));
      V::StoreQuads(out + 4 * c, parts.a, parts.b, parts.d, p1);
    }
    for (; c + 2 < width; ++c) {
      const float* p = line_ + c - 1;
      float* q = out + 4 * c;
      q[0] = ((2.0f * p[0] - 5.0f * p[1]) + 4.0f * p[2]) - p[3];
      q[1] = ((3.0f * p[1] - p[0]) - 3.0f * p[2]) + p[3];
      q[2] = p[2] - p[0];
      q[3] = p[1];
    }
  }

 private:
  const typename V::RowMapper& map_;
  float* ring_;
  float* line_;
};

template <class V, TapKind kTaps>
void FullLoop(const GridLines& grid, const GroupPlan* plans, const RowBands& bands, int ring_rows,
              const RawFrame& raw, const float* table, const int32_t* row_weight, float* mapped,
              uint8_t* out) {
  using F = typename V::F;
  using I = typename V::I;
  const int w = raw.width;
  const size_t size = static_cast<size_t>(w) * raw.height;
  constexpr bool kDirect = kTaps == TapKind::kDirect;
  constexpr bool kParts = kTaps == TapKind::kCoefficients;
  // Each raw pixel goes through the table once, not once per neighbourhood.
  const typename V::RowMapper map(table);
  using Rows = std::conditional_t<kParts, CoefficientRows<V>, typename V::RowMapper>;
  const Rows row_map = [&] {
    if constexpr (kParts) {
      return Rows(map, mapped, mapped + CoefficientRingFloats(ring_rows, raw.width, raw.height));
    } else {
      return map;
    }
  }();
  MappedRows<Rows> rows(bands, raw, row_map, mapped, kDirect ? 0 : ring_rows);
  const I row_mask = V::SetI(rows.Mask());
  const TapSource<typename V::RowMapper> source{raw.data, mapped, table, map};

  const F one = V::Set(1.0f);
  const F half = V::Set(0.5f);
  const I minus_one = V::SetI(-1);
  // Each crossing reads pixels ik - 1 ... ik + 2 of rows iy - 1 ... iy + 2; the
  // sharpening window bytes cx - 1 ... cx + 2 of rows iy - 1 ... iy + 1.
  const F x_hi = V::Set(static_cast<float>(w - 2));
  const I last_start = V::SetI(w - 3);  // the last truncated crossing whose taps fit
  const F y_hi = V::Set(static_cast<float>(raw.height - 2));

  // Each output row is worked in four passes over its groups, each short
  // enough for the processor to overlap the groups that follow (one pass for
  // the whole of a group is too long for that): the points and their
  // direction, then where every group's columns cross the four rows, then
  // each crossing's cubic (a group's four crossings in a turn, which shares
  // the group's test and start among them), then the cubic across the
  // crossings and the sharpening.
  alignas(32) float crossing[4][kOutputWidth];  // where each crossing lies between its taps
  alignas(32) int32_t tap_at[4][kOutputWidth];  // and where its taps start in the source
  alignas(32) float along[4][kOutputWidth];
  alignas(32) float frac_y[kOutputWidth];
  alignas(32) int32_t row_y[kOutputWidth];
  bool group_safe[V::kGroupsPerRow];
  // The points of row i and of the rows its direction runs between, made
  // group by group from the lines as GridLines::Row makes them; kept for the
  // groups that the clamped steps redo.
  alignas(32) float point_x[kOutputWidth];
  alignas(32) float point_y[kOutputWidth];
  alignas(32) float step_x[kOutputWidth];
  alignas(32) float step_y[kOutputWidth];
  for (int i = 0; i < kOutputHeight; ++i) {
    uint8_t* dst = out + static_cast<size_t>(kOutputHeight - 1 - i) * kOutputWidth;
    if constexpr (!kDirect) rows.Advance(i);
    // Towards the next row, on the last row from the row before.
    const bool last = i + 1 == kOutputHeight;
    const int a = last ? i - 1 : i;
    const F a_x = V::Set(grid.x_left[a]), a_y = V::Set(grid.y_left[a]);
    const F a_span = V::Set(grid.span[a]), a_slope = V::Set(grid.slope[a]);
    const F b_x = V::Set(grid.x_left[a + 1]), b_y = V::Set(grid.y_left[a + 1]);
    const F b_span = V::Set(grid.span[a + 1]), b_slope = V::Set(grid.slope[a + 1]);
    for (int g = 0; g < V::kGroupsPerRow; ++g) {
      const int j = V::GroupStart(g);
      const F fraction = V::Load(grid.fraction + j);
      const F ha = V::Mul(fraction, a_span);
      const F hb = V::Mul(fraction, b_span);
      const F from_x = V::Add(a_x, ha), from_y = V::Add(V::Mul(a_slope, ha), a_y);
      const F to_x = V::Add(b_x, hb), to_y = V::Add(V::Mul(b_slope, hb), b_y);
      const F x = last ? to_x : from_x;
      const F y = last ? to_y : from_y;
      const F dx = V::Sub(to_x, from_x);
      const F dy = V::Sub(to_y, from_y);
      V::StoreF(point_x + j, x);
      V::StoreF(point_y + j, y);
      V::StoreF(step_x + j, dx);
      V::StoreF(step_y + j, dy);
      const F safe = V::And(V::InRange(x, one, x_hi), V::InRange(y, one, y_hi));
      // Lanes outside may truncate to anything; such a group is redone below.
      const I iy = V::Truncate(y);
      V::StoreF(frac_y + j, V::Sub(y, V::ToFloat(iy)));
      V::StoreI(row_y + j, iy);
      group_safe[g] = V::All(safe);
    }
    // The crossings in a pass of their own: each is a long chain (a division
    // among its steps), which then starts from stored values instead of at
    // the end of the points' chain, and the processor keeps more groups'
    // chains under way at once.
    for (int g = 0; g < V::kGroupsPerRow; ++g) {
      if (!group_safe[g]) continue;
      const int j = V::GroupStart(g);
      const F x = V::Load(point_x + j);
      const F dx = V::Load(step_x + j);
      const F dy = V::Load(step_y + j);
      const F fy = V::Load(frac_y + j);
      const I iy = V::LoadI(row_y + j);
      // A crossing reads inside the frame when 1 <= xk < width - 2, that is
      // when its truncation ik lies in 1 ... width - 3 (NaN and values beyond
      // the integers truncate to INT_MIN, outside too): then neither ik - 1
      // nor width - 3 - ik is negative. The sign bits of both, gathered over
      // the four crossings, mark the lanes with a crossing outside.
      I outside = V::SetI(0);
      // Crossing k of raw row iy + k - 1 (its offset from iy in `k_minus_1`,
      // as a float in `row_step`).
      const auto cross = [&](int k, F row_step, I k_minus_1) {
        const F xk = V::Add(V::Mul(V::Div(V::Sub(row_step, fy), dy), dx), x);
        // Where the crossing's four taps start, and where it lies between them.
        const I ik = V::Truncate(xk);
        outside = V::OrI(outside, V::OrI(V::AddI(ik, minus_one), V::SubI(last_start, ik)));
        const I row = V::AndI(V::AddI(iy, k_minus_1), row_mask);
        if constexpr (kParts) {
          // The parts of column ik, four floats a column.
          const I at = V::RowOffset(row, ik, w);
          const I twice = V::AddI(at, at);
          V::StoreI(tap_at[k] + j, V::AddI(twice, twice));
        } else {
          V::StoreI(tap_at[k] + j, V::RowOffset(row, V::AddI(ik, minus_one), w));
        }
        V::StoreF(crossing[k] + j, V::Sub(xk, V::ToFloat(ik)));
      };
      cross(0, V::Set(-1.0f), minus_one);
      cross(1, V::Set(0.0f), V::SetI(0));
      cross(2, one, V::SetI(1));
      cross(3, V::Set(2.0f), V::SetI(2));
      group_safe[g] = !V::AnyNegative(outside);
    }
    for (int g = 0; g < V::kGroupsPerRow; ++g) {
      if (!group_safe[g]) continue;
      const int j = V::GroupStart(g);
#pragma GCC unroll 4
      for (int k = 0; k < 4; ++k) {
        F p[4];
        V::template Taps<kDirect>(source, tap_at[k] + j, p);
        const F t = V::Load(crossing[k] + j);
        if constexpr (kParts) {
          V::StoreF(along[k] + j, CubicFrom<V>(p[0], p[1], p[2], p[3], t));
        } else {
          V::StoreF(along[k] + j, CubicOf<V>(p[0], p[1], p[2], p[3], t));
        }
      }
    }
    const FullRowSharpening sharpening = PlanFullRowSharpening(grid, i, raw, row_weight);
    const F row_weight_value = V::Set(static_cast<float>(sharpening.weight));
    // A row whose raw rows share one weight reads it once.
    GroupPlan one_row;
    one_row.flags = GroupPlan::kSameRow;
    one_row.row = static_cast<int16_t>(sharpening.row);
    for (int g = 0; g < V::kGroupsPerRow; ++g) {
      const int j = V::GroupStart(g);
      if (!group_safe[g]) {
        for (int l = 0; l < V::kLanes; ++l) {
          const int c = j + l;
          dst[c] = FullPixel(raw, table, row_weight, point_x[c], point_y[c], step_x[c], step_y[c]);
        }
        continue;
      }
      const GroupPlan* plan = PlanOf<V>(plans, i, g);
      F v = CubicOf<V>(V::Load(along[0] + j), V::Load(along[1] + j), V::Load(along[2] + j),
                       V::Load(along[3] + j), V::Load(frac_y + j));
      const I cx = V::Truncate(V::Load(point_x + j));
      const I iy = V::LoadI(row_y + j);
      switch (sharpening.sharpening) {
        case RowSharpening::kNone:
          break;
        case RowSharpening::kFull: {
          const typename V::Window win = V::Fetch(raw, size, plan, cx, iy, true);
          v = V::Add(PreviewTerm<V, RowSharpening::kFull>(V::SharpenSum(win), I{}, one), v);
          break;
        }
        case RowSharpening::kUniform: {
          const typename V::Window win = V::Fetch(raw, size, plan, cx, iy, true);
          v = V::Add(PreviewTerm<V, RowSharpening::kUniform>(V::SharpenSum(win), I{}, row_weight_value), v);
          break;
        }
        case RowSharpening::kPerPixel: {
          const I weight = V::Weights(row_weight, sharpening.weight < 0 ? plan : &one_row, cx, iy, w);
          if (V::Any(weight)) {
            const typename V::Window win = V::Fetch(raw, size, plan, cx, iy, true);
            v = V::Add(V::Sharpen(win, weight), v);
          }
          break;
        }
      }
      V::Store(dst + j, V::Add(v, half));
    }
  }
}

// The full-frame loop for a scratch that holds the frame's ring (of cubic
// parts for small frames), or for none (a null `mapped`).
template <class V>
void FullLoops(const GridLines& grid, const GroupPlan* plans, const RowBands& bands, int ring_rows,
               const RawFrame& raw, const float* table, const int32_t* row_weight, float* mapped,
               uint8_t* out) {
  if (mapped == nullptr) {
    FullLoop<V, TapKind::kDirect>(grid, plans, bands, ring_rows, raw, table, row_weight, mapped, out);
  } else if (UseCoefficientRing(ring_rows, raw.width, raw.height)) {
    FullLoop<V, TapKind::kCoefficients>(grid, plans, bands, ring_rows, raw, table, row_weight, mapped, out);
  } else {
    FullLoop<V, TapKind::kMapped>(grid, plans, bands, ring_rows, raw, table, row_weight, mapped, out);
  }
}

}  // namespace
}  // namespace tarn::imaging::detail
