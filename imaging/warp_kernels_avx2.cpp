// AVX2 loops of the warp correction, eight output pixels at a time, chosen at
// run time. They do the same operations as the per-pixel steps, lane by lane,
// and only fetch the raw pixels differently: one 16-pixel load and a shuffle
// per raw row where the group's plan allows it, a gather elsewhere. A group of
// eight whose reads could leave the frame goes through the clamped per-pixel
// steps instead, so both give the same bytes everywhere.
//
// Only the functions below the target pragma use AVX2 (not FMA: no fused
// operation may change a bit); the shared per-pixel steps are included before
// it and stay baseline code, so no AVX2 copy of them can reach other callers.
#include <immintrin.h>

#include "imaging/warp_pixel.h"

namespace tarn::imaging::detail {

bool Avx2Available() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

}  // namespace tarn::imaging::detail

// Both compilers' ways of giving every function from here on the AVX2 target.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace tarn::imaging::detail {
namespace {

inline __m256i ByteOf(__m256i word, int byte) {
  return _mm256_and_si256(_mm256_srli_epi32(word, 8 * byte), _mm256_set1_epi32(0xFF));
}

inline __m256 ByteAsFloat(__m256i word, int byte) { return _mm256_cvtepi32_ps(ByteOf(word, byte)); }

// Sum of the three low bytes of each 32-bit lane.
inline __m256i SumOfThree(__m256i word) {
  const __m256i pairs = _mm256_maddubs_epi16(word, _mm256_set1_epi32(0x00010101));
  return _mm256_madd_epi16(pairs, _mm256_set1_epi16(1));
}

inline __m256 Cubic(__m256 p0, __m256 p1, __m256 p2, __m256 p3, __m256 t) {
  const __m256 a = _mm256_sub_ps(_mm256_add_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(2.0f), p0),
                                                             _mm256_mul_ps(_mm256_set1_ps(5.0f), p1)),
                                               _mm256_mul_ps(_mm256_set1_ps(4.0f), p2)),
                                 p3);
  const __m256 b = _mm256_add_ps(_mm256_sub_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(3.0f), p1), p0),
                                               _mm256_mul_ps(_mm256_set1_ps(3.0f), p2)),
                                 p3);
  __m256 r = _mm256_mul_ps(_mm256_add_ps(a, _mm256_mul_ps(b, t)), t);
  r = _mm256_mul_ps(_mm256_add_ps(r, _mm256_sub_ps(p2, p0)), t);
  return _mm256_add_ps(_mm256_mul_ps(r, _mm256_set1_ps(0.5f)), p1);
}

inline __m256 InRange(__m256 v, __m256 lo, __m256 hi) {
  return _mm256_and_ps(_mm256_cmp_ps(v, lo, _CMP_GE_OQ), _mm256_cmp_ps(v, hi, _CMP_LT_OQ));
}

inline bool AllLanes(__m256 mask) { return _mm256_movemask_ps(mask) == 0xFF; }

// Band sharpening term for eight pixels whose 3 x 3 windows lie in the frame:
// above/here/below hold bytes cx - 1 ... cx + 2 of each lane's three rows.
inline __m256 SharpenTerm(__m256i above, __m256i here, __m256i below, __m256i weight) {
  const __m256i all =
      _mm256_add_epi32(_mm256_add_epi32(SumOfThree(above), SumOfThree(here)), SumOfThree(below));
  const __m256i sum = _mm256_sub_epi32(_mm256_mullo_epi32(ByteOf(here, 1), _mm256_set1_epi32(9)), all);
  const __m256 q = _mm256_div_ps(_mm256_cvtepi32_ps(sum), _mm256_set1_ps(9.0f));
  return _mm256_div_ps(_mm256_mul_ps(q, _mm256_cvtepi32_ps(weight)), _mm256_set1_ps(1000.0f));
}

// Zero for lanes whose column is within the sharpening border.
inline __m256i ColumnMask(__m256i cx, int width) {
  return _mm256_and_si256(_mm256_cmpgt_epi32(cx, _mm256_set1_epi32(2)),
                          _mm256_cmpgt_epi32(_mm256_set1_epi32(width - 2), cx));
}

inline void StoreBytes(uint8_t* dst, __m256 value) {
  const __m256i v = _mm256_cvttps_epi32(value);
  const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(words, words));
}

inline __m256i GatherBytes(const uint8_t* base, __m256i offset) {
  return _mm256_i32gather_epi32(reinterpret_cast<const int*>(base), offset, 1);
}

// Bytes d ... d + 3 (d <= 12) of the 16 at lo (lanes 0 ... 3) or at hi (lanes
// 4 ... 7), for each lane's d.
inline __m256i WindowBytes(const uint8_t* lo, const uint8_t* hi, __m256i d) {
  const __m256i s =
      _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(hi), reinterpret_cast<const __m128i*>(lo));
  const __m256i ctrl =
      _mm256_add_epi32(_mm256_mullo_epi32(d, _mm256_set1_epi32(0x01010101)), _mm256_set1_epi32(0x03020100));
  return _mm256_shuffle_epi8(s, ctrl);
}

// The four floats at src + offset[l] for each lane l, as tap 0 ... 3 vectors:
// eight 16-byte loads and a transpose, far cheaper than four gathers.
inline void LoadFour(const float* src, __m256i offset, __m256 p[4]) {
  alignas(32) int32_t o[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(o), offset);
  const __m256 r0 = _mm256_loadu2_m128(src + o[4], src + o[0]);
  const __m256 r1 = _mm256_loadu2_m128(src + o[5], src + o[1]);
  const __m256 r2 = _mm256_loadu2_m128(src + o[6], src + o[2]);
  const __m256 r3 = _mm256_loadu2_m128(src + o[7], src + o[3]);
  const __m256 t0 = _mm256_unpacklo_ps(r0, r1);
  const __m256 t1 = _mm256_unpackhi_ps(r0, r1);
  const __m256 t2 = _mm256_unpacklo_ps(r2, r3);
  const __m256 t3 = _mm256_unpackhi_ps(r2, r3);
  p[0] = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
  p[1] = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
  p[2] = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
  p[3] = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

// A raw row through the table, eight pixels per gather.
void MapRowAvx2(const uint8_t* src, float* dst, int width, const float* table) {
  int c = 0;
  for (; c + 8 <= width; c += 8) {
    const __m256i index = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + c)));
    _mm256_storeu_ps(dst + c, _mm256_i32gather_ps(table, index, 4));
  }
  for (; c < width; ++c) dst[c] = table[src[c]];
}

// Bytes cx - 1 ... cx + 2 of rows iy - 1, iy and iy + 1 of each lane.
struct Window {
  __m256i above, here, below;
};

inline Window FetchWindow(const RawFrame& raw, size_t size, const GroupPlan& plan, __m256i cx, __m256i iy,
                          bool need_above) {
  const int w = raw.width;
  constexpr uint32_t kCompact = GroupPlan::kSameRow | GroupPlan::kCompactWindow;
  if ((plan.flags & kCompact) == kCompact) {
    const size_t lo = static_cast<size_t>(plan.row) * w + plan.window_min[0] - 1;
    const size_t hi = static_cast<size_t>(plan.row) * w + plan.window_min[1] - 1;
    if (std::max(lo, hi) + w + 16 <= size) {
      const uint8_t* l = raw.data + lo;
      const uint8_t* h = raw.data + hi;
      const __m256i d =
          _mm256_sub_epi32(cx, _mm256_setr_epi32(plan.window_min[0], plan.window_min[0], plan.window_min[0],
                                                 plan.window_min[0], plan.window_min[1], plan.window_min[1],
                                                 plan.window_min[1], plan.window_min[1]));
      return {need_above ? WindowBytes(l - w, h - w, d) : _mm256_setzero_si256(), WindowBytes(l, h, d),
              WindowBytes(l + w, h + w, d)};
    }
  }
  const __m256i stride = _mm256_set1_epi32(w);
  const __m256i offset =
      _mm256_add_epi32(_mm256_mullo_epi32(iy, stride), _mm256_sub_epi32(cx, _mm256_set1_epi32(1)));
  return {need_above ? GatherBytes(raw.data, _mm256_sub_epi32(offset, stride)) : _mm256_setzero_si256(),
          GatherBytes(raw.data, offset), GatherBytes(raw.data, _mm256_add_epi32(offset, stride))};
}

// Weight of each lane's row, zero within the column border. A group on one row
// reads it once.
inline __m256i LaneWeights(const int32_t* row_weight, const GroupPlan& plan, __m256i cx, __m256i iy,
                           int width) {
  const __m256i w = (plan.flags & GroupPlan::kSameRow)
                        ? _mm256_set1_epi32(row_weight[plan.row])
                        : _mm256_i32gather_epi32(reinterpret_cast<const int*>(row_weight), iy, 4);
  return _mm256_and_si256(w, ColumnMask(cx, width));
}

}  // namespace

void CorrectPreviewAvx2(const GridPlanes& grid, const GroupPlan* plans, const RawFrame& raw,
                        const float* table, const int32_t* row_weight, uint8_t* out) {
  const int w = raw.width;
  const size_t size = static_cast<size_t>(w) * raw.height;
  const __m256 one = _mm256_set1_ps(1.0f);
  // A group reads bytes ix - 1 ... ix + 2 of rows iy - 1 ... iy + 1.
  const __m256 x_hi = _mm256_set1_ps(static_cast<float>(w - 2));
  const __m256 y_hi = _mm256_set1_ps(static_cast<float>(raw.height - 1));

  for (int i = 0; i < kOutputHeight; ++i) {
    uint8_t* dst = out + static_cast<size_t>(kOutputHeight - 1 - i) * kOutputWidth;
    const float* gx = grid.x + static_cast<size_t>(i) * kOutputWidth;
    const float* gy = grid.y + static_cast<size_t>(i) * kOutputWidth;
    for (int g = 0; g < kGroupsPerRow; ++g) {
      const int j = GroupStart(g);
      const GroupPlan& plan = plans[static_cast<size_t>(i) * kGroupsPerRow + g];
      const __m256 x = _mm256_loadu_ps(gx + j);
      const __m256 y = _mm256_loadu_ps(gy + j);
      if (!AllLanes(_mm256_and_ps(InRange(x, one, x_hi), InRange(y, one, y_hi)))) {
        for (int l = 0; l < kGroupWidth; ++l) {
          dst[j + l] = PreviewPixel(raw, table, row_weight, gx[j + l], gy[j + l]);
        }
        continue;
      }
      const __m256i ix = _mm256_cvttps_epi32(x);
      const __m256i iy = _mm256_cvttps_epi32(y);
      const __m256 fx = _mm256_sub_ps(x, _mm256_cvtepi32_ps(ix));
      const __m256 fy = _mm256_sub_ps(y, _mm256_cvtepi32_ps(iy));
      const __m256i weight = LaneWeights(row_weight, plan, ix, iy, w);
      const bool sharpen = !_mm256_testz_si256(weight, weight);
      const Window win = FetchWindow(raw, size, plan, ix, iy, sharpen);
      // The identity table: a raw byte is its own value.
      const __m256 p00 = ByteAsFloat(win.here, 1);
      const __m256 p01 = ByteAsFloat(win.here, 2);
      const __m256 p10 = ByteAsFloat(win.below, 1);
      const __m256 p11 = ByteAsFloat(win.below, 2);
      const __m256 gx1 = _mm256_sub_ps(one, fx);
      const __m256 gy1 = _mm256_sub_ps(one, fy);
      __m256 v = _mm256_add_ps(_mm256_mul_ps(p01, _mm256_mul_ps(gy1, fx)),
                               _mm256_mul_ps(p00, _mm256_mul_ps(gy1, gx1)));
      v = _mm256_add_ps(v, _mm256_mul_ps(p10, _mm256_mul_ps(gx1, fy)));
      v = _mm256_add_ps(v, _mm256_mul_ps(p11, _mm256_mul_ps(fy, fx)));
      // Lanes of weight 0 add a signed zero, which leaves the truncation alone.
      if (sharpen) v = _mm256_add_ps(SharpenTerm(win.above, win.here, win.below, weight), v);
      StoreBytes(dst + j, v);
    }
  }
}

namespace {

template <bool kDirect>
void FullLoop(const GridPlanes& grid, const GroupPlan* plans, const RowBands& bands, int ring_rows,
              const RawFrame& raw, const float* table, const int32_t* row_weight, float* mapped,
              uint8_t* out) {
  const int w = raw.width;
  const size_t size = static_cast<size_t>(w) * raw.height;
  // Each raw pixel goes through the table once, not once per neighbourhood.
  // Without the scratch each tap is looked up where it is read, and a row is
  // the raw row itself (a ring of 0 rows: the mask keeps every bit).
  MappedRows<MapRowAvx2> rows(bands, raw, table, mapped, kDirect ? 0 : ring_rows);
  const __m256i row_mask = _mm256_set1_epi32(rows.Mask());

  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 half = _mm256_set1_ps(0.5f);
  // Each crossing reads pixels ik - 1 ... ik + 2 of rows iy - 1 ... iy + 2; the
  // sharpening window bytes cx - 1 ... cx + 2 of rows iy - 1 ... iy + 1.
  const __m256 x_hi = _mm256_set1_ps(static_cast<float>(w - 2));
  const __m256 y_hi = _mm256_set1_ps(static_cast<float>(raw.height - 2));
  const __m256i stride = _mm256_set1_epi32(w);

  for (int i = 0; i < kOutputHeight; ++i) {
    uint8_t* dst = out + static_cast<size_t>(kOutputHeight - 1 - i) * kOutputWidth;
    const size_t base = static_cast<size_t>(i) * kOutputWidth;
    const float* gx = grid.x + base;
    const float* gy = grid.y + base;
    // The direction of the grid's columns: from grid row DirectionRow(i) to
    // the one below it, one grid row (kOutputWidth floats) further on.
    const size_t from = static_cast<size_t>(DirectionRow(i)) * kOutputWidth;
    const float* ax = grid.x + from;
    const float* ay = grid.y + from;
    const bool last = i + 1 == kOutputHeight;
    if constexpr (!kDirect) rows.Advance(i);
    for (int g = 0; g < kGroupsPerRow; ++g) {
      const int j = GroupStart(g);
      const GroupPlan& plan = plans[static_cast<size_t>(i) * kGroupsPerRow + g];
      const __m256 x = _mm256_loadu_ps(gx + j);
      const __m256 y = _mm256_loadu_ps(gy + j);
      // Towards the next grid row, on the last row from the row before.
      const __m256 dx = last ? _mm256_sub_ps(x, _mm256_loadu_ps(ax + j))
                             : _mm256_sub_ps(_mm256_loadu_ps(gx + kOutputWidth + j), x);
      const __m256 dy = last ? _mm256_sub_ps(y, _mm256_loadu_ps(ay + j))
                             : _mm256_sub_ps(_mm256_loadu_ps(gy + kOutputWidth + j), y);
      __m256 safe = _mm256_and_ps(InRange(x, one, x_hi), InRange(y, one, y_hi));
      // Lanes outside may truncate to anything; such a group is redone below.
      const __m256i iy = _mm256_cvttps_epi32(y);
      const __m256 fy = _mm256_sub_ps(y, _mm256_cvtepi32_ps(iy));
      __m256 xk[4];
      for (int k = 0; k < 4; ++k) {
        xk[k] = _mm256_add_ps(
            _mm256_mul_ps(_mm256_div_ps(_mm256_sub_ps(_mm256_set1_ps(static_cast<float>(k - 1)), fy), dy),
                          dx),
            x);
        safe = _mm256_and_ps(safe, InRange(xk[k], one, x_hi));
      }
      if (!AllLanes(safe)) {
        for (int l = 0; l < kGroupWidth; ++l) {
          const int c = j + l;
          dst[c] = FullPixel(raw, table, row_weight, gx[c], gy[c], ax[kOutputWidth + c] - ax[c],
                             ay[kOutputWidth + c] - ay[c]);
        }
        continue;
      }
      __m256 q[4];
#pragma GCC unroll 4
      for (int k = 0; k < 4; ++k) {
        const __m256i ik = _mm256_cvttps_epi32(xk[k]);
        const __m256 t = _mm256_sub_ps(xk[k], _mm256_cvtepi32_ps(ik));
        const __m256i offset = _mm256_add_epi32(
            _mm256_mullo_epi32(_mm256_and_si256(_mm256_add_epi32(iy, _mm256_set1_epi32(k - 1)), row_mask),
                               stride),
            _mm256_sub_epi32(ik, _mm256_set1_epi32(1)));
        __m256 p[4];
        if constexpr (kDirect) {
          const __m256i bytes = GatherBytes(raw.data, offset);
          for (int tap = 0; tap < 4; ++tap) p[tap] = _mm256_i32gather_ps(table, ByteOf(bytes, tap), 4);
        } else {
          LoadFour(mapped, offset, p);
        }
        q[k] = Cubic(p[0], p[1], p[2], p[3], t);
      }
      __m256 v = Cubic(q[0], q[1], q[2], q[3], fy);
      const __m256i cx = _mm256_cvttps_epi32(x);
      const __m256i weight = LaneWeights(row_weight, plan, cx, iy, w);
      if (!_mm256_testz_si256(weight, weight)) {
        const Window win = FetchWindow(raw, size, plan, cx, iy, true);
        v = _mm256_add_ps(SharpenTerm(win.above, win.here, win.below, weight), v);
      }
      StoreBytes(dst + j, _mm256_add_ps(v, half));
    }
  }
}

}  // namespace

void CorrectFullAvx2(const GridPlanes& grid, const GroupPlan* plans, const RowBands& bands, int ring_rows,
                     const RawFrame& raw, const float* table, const int32_t* row_weight, float* mapped,
                     uint8_t* out) {
  // A null scratch: the frame's ring does not fit it.
  if (mapped == nullptr) {
    FullLoop<true>(grid, plans, bands, ring_rows, raw, table, row_weight, mapped, out);
  } else {
    FullLoop<false>(grid, plans, bands, ring_rows, raw, table, row_weight, mapped, out);
  }
}

}  // namespace tarn::imaging::detail

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
