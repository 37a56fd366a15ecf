// SPDX-License-Identifier: MIT
// AVX2 loops of the warp correction, eight output pixels at a time, chosen at
// run time. They do the same operations as the per-pixel steps, lane by lane,
// and only fetch the raw pixels differently: one 16-pixel load and a shuffle
// per raw row where the group's plan allows it, a gather elsewhere. A group of
// eight whose reads could leave the frame goes through the clamped per-pixel
// steps instead, so both give the same bytes everywhere.
//
// Only the functions below the target pragma use AVX2 (not FMA: no fused
// operation may change a bit): the loops of warp_loops.h, instantiated here
// with the AVX2 traits. The shared per-pixel steps are included before it and
// stay baseline code, so no AVX2 copy of them can reach other callers.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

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

#include "imaging/warp_loops.h"

namespace tarn::imaging::detail {
namespace {

inline __m256i ByteOf(__m256i word, int byte) {
  return _mm256_and_si256(_mm256_srli_epi32(word, 8 * byte), _mm256_set1_epi32(0xFF));
}

inline __m256i GatherBytes(const uint8_t* base, __m256i offset) {
  return _mm256_i32gather_epi32(reinterpret_cast<const int*>(base), offset, 1);
}

// Bytes d ... d + 3 (d <= 12) of the 16 at lo (lanes 0 ... 3) or at hi (lanes
// 4 ... 7), for each lane's d.
inline __m256i WindowBytes(const uint8_t* lo, const uint8_t* hi, __m256i d) {
  const __m256i s =
      _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(hi), reinterpret_cast<const __m128i*>(lo));
  // d in each byte of its lane (a shuffle, not a multiply), plus 0 ... 3.
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12, 0, 0, 0, 0, 4, 4, 4, 4,
                                          8, 8, 8, 8, 12, 12, 12, 12);
  const __m256i ctrl = _mm256_add_epi32(_mm256_shuffle_epi8(d, spread), _mm256_set1_epi32(0x03020100));
  return _mm256_shuffle_epi8(s, ctrl);
}

// The 4 x 4 transpose of _MM_TRANSPOSE4_PS, in each 128-bit half.
inline void TransposeHalves(__m256& a, __m256& b, __m256& c, __m256& d) {
  const __m256 t0 = _mm256_unpacklo_ps(a, b), t1 = _mm256_unpackhi_ps(a, b);
  const __m256 t2 = _mm256_unpacklo_ps(c, d), t3 = _mm256_unpackhi_ps(c, d);
  a = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
  b = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
  c = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
  d = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

// The four floats at src + o[l] for each lane l, as tap 0 ... 3 vectors:
// eight 16-byte loads and a transpose, far cheaper than four gathers.
inline void LoadFour(const float* src, const int32_t* o, __m256 p[4]) {
  __m256 r0 = _mm256_loadu2_m128(src + o[4], src + o[0]);
  __m256 r1 = _mm256_loadu2_m128(src + o[5], src + o[1]);
  __m256 r2 = _mm256_loadu2_m128(src + o[6], src + o[2]);
  __m256 r3 = _mm256_loadu2_m128(src + o[7], src + o[3]);
  TransposeHalves(r0, r1, r2, r3);
  p[0] = r0;
  p[1] = r1;
  p[2] = r2;
  p[3] = r3;
}

// Raw rows through a contrast table, eight bytes at a time, by arithmetic
// instead of lookups. A stretch table is a running sum of one step: within
// each binade [2^k, 2^(k+1)) of the entries every addition rounds to the same
// increment, so the entries of binade k lie on one line, entry p being
// origin + p * increment (for the scanner's tables the product and the sum
// are exact: multiples of the binade's unit that a float holds), and the cap
// at 255 is a minimum. The binade of entry p is, for the scanner's stretch
// tables, that of p * step. Every part of the rule is checked on all 256
// levels against the table itself: a table that it does not reproduce bit
// for bit is looked up byte by byte.
class StretchRowMapper {
 public:
  explicit StretchRowMapper(const float* table) : table_(table) {
    // Lanes are indexed by a float's exponent field, whose low three bits
    // give binade k the lane (k + 127) & 7.
    alignas(32) float start[8] = {}, base[8] = {}, step[8] = {};
    int first[8];
    std::fill(std::begin(first), std::end(first), -1);
    bool ok = table[0] == 0.0f && table[1] >= 1.0f && table[1] < 2.0f;
    for (int p = 1; ok && p < 256; ++p) {
      const int k = std::ilogb(table[p]);
      ok = k >= 0 && k < 8;
      if (ok && first[k] < 0) first[k] = p;
    }
    for (int k = 0; ok && k < 8; ++k) {
      const int lane = (k + 127) & 7;
      const int p = first[k] < 0 ? 255 : first[k];
      start[lane] = static_cast<float>(p);
      base[lane] = table[p];
      // The increment inside the binade; for a binade of one entry the one
      // that led to it (so level 0, taken with binade 0, is its start minus one step).
      const bool inside = p + 1 < 256 && std::ilogb(table[p + 1]) == k && table[p + 1] < 255.0f;
      step[lane] = inside ? table[p + 1] - table[p] : table[p] - table[p - 1];
    }
    // Each line's origin, first entry - first * increment, worked out in
    // double (where the product is exact) and kept only if a float holds it.
    alignas(32) float origin[8] = {};
    for (int lane = 0; ok && lane < 8; ++lane) {
      const double o = static_cast<double>(base[lane]) - static_cast<double>(start[lane]) * step[lane];
      origin[lane] = static_cast<float>(o);
      ok = static_cast<double>(origin[lane]) == o;
    }
    origin_ = _mm256_load_ps(origin);
    step_ = _mm256_load_ps(step);
    scale_ = _mm256_set1_ps(table[1]);
    if (ok) {
      alignas(32) uint8_t levels[256];
      alignas(32) float mapped[256];
      for (int p = 0; p < 256; ++p) levels[p] = static_cast<uint8_t>(p);
      for (int p = 0; p < 256; p += 8) _mm256_store_ps(mapped + p, Eight(levels + p));
      ok = std::memcmp(mapped, table, sizeof mapped) == 0;
    }
    by_formula_ = ok;
  }

  bool ByFormula() const { return by_formula_; }

  void operator()(const uint8_t* src, float* dst, int width) const {
    int c = 0;
    if (by_formula_) {
      for (; c + 8 <= width; c += 8) _mm256_storeu_ps(dst + c, Eight(src + c));
    }
    for (; c < width; ++c) dst[c] = table_[src[c]];
  }

  // Eight levels 0 ... 255 through the table, where ByFormula().
  __m256 Levels(__m256i level) const {
    const __m256 p = _mm256_cvtepi32_ps(level);
    // The binade's lane; level 0 goes with binade 0, whose line passes through 0.
    const __m256i k = _mm256_max_epu32(_mm256_srli_epi32(_mm256_castps_si256(_mm256_mul_ps(p, scale_)), 23),
                                       _mm256_set1_epi32(127));
    const __m256 v = _mm256_add_ps(_mm256_permutevar8x32_ps(origin_, k),
                                   _mm256_mul_ps(p, _mm256_permutevar8x32_ps(step_, k)));
    return _mm256_min_ps(v, _mm256_set1_ps(255.0f));
  }

 private:
  __m256 Eight(const uint8_t* src) const {
    return Levels(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src))));
  }

  const float* table_;
  __m256 origin_, step_, scale_;
  bool by_formula_ = false;
};

struct Avx2 {
  using F = __m256;
  using I = __m256i;
  // Groups of eight: 62 per row and a 63rd that overlaps the 62nd and ends the row.
  static constexpr int kLanes = kGroupWidth;
  static constexpr int kGroupsPerRow = detail::kGroupsPerRow;
  static int GroupStart(int g) { return detail::GroupStart(g); }
  static constexpr bool kPlanned = true;
  // Sixteen registers of eight lanes hold one preview group's work, not two.
  static constexpr bool kPipelined = false;

  static F Load(const float* p) { return _mm256_loadu_ps(p); }
  static void StoreF(float* p, F v) { _mm256_storeu_ps(p, v); }
  static I LoadI(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const I*>(p)); }
  static void StoreI(int32_t* p, I v) { _mm256_storeu_si256(reinterpret_cast<I*>(p), v); }
  static F Set(float v) { return _mm256_set1_ps(v); }
  static F Add(F a, F b) { return _mm256_add_ps(a, b); }
  static F Sub(F a, F b) { return _mm256_sub_ps(a, b); }
  static F Mul(F a, F b) { return _mm256_mul_ps(a, b); }
  static F Div(F a, F b) { return _mm256_div_ps(a, b); }
  static F And(F a, F b) { return _mm256_and_ps(a, b); }
  static I Truncate(F v) { return _mm256_cvttps_epi32(v); }
  static F ToFloat(I v) { return _mm256_cvtepi32_ps(v); }
  static F InRange(F v, F lo, F hi) {
    return _mm256_and_ps(_mm256_cmp_ps(v, lo, _CMP_GE_OQ), _mm256_cmp_ps(v, hi, _CMP_LT_OQ));
  }
  static bool All(F mask) { return _mm256_movemask_ps(mask) == 0xFF; }
  static I SetI(int v) { return _mm256_set1_epi32(v); }
  static I AddI(I a, I b) { return _mm256_add_epi32(a, b); }
  static I AndI(I a, I b) { return _mm256_and_si256(a, b); }
  static I OrI(I a, I b) { return _mm256_or_si256(a, b); }
  static I SubI(I a, I b) { return _mm256_sub_epi32(a, b); }
  static bool AnyNegative(I v) { return _mm256_movemask_ps(_mm256_castsi256_ps(v)) != 0; }

  static F ByteAsFloat(I word, int byte) { return _mm256_cvtepi32_ps(ByteOf(word, byte)); }

  // Bytes cx - 1 ... cx + 2 of rows iy - 1, iy and iy + 1 of each lane.
  struct Window {
    I above, here, below;
  };

  // Weight of each lane's row, zero within the column border. A group on one
  // row reads it once.
  [[gnu::always_inline]] static I Weights(const int32_t* row_weight, const GroupPlan* plan, I cx, I iy,
                                          int width) {
    I w;
    if (plan->flags & GroupPlan::kSameRow) {
      w = _mm256_set1_epi32(row_weight[plan->row]);
    } else if (plan->flags & GroupPlan::kAdjacentRows) {
      w = _mm256_blendv_epi8(_mm256_set1_epi32(row_weight[plan->row]),
                             _mm256_set1_epi32(row_weight[plan->row + 1]),
                             _mm256_cmpgt_epi32(iy, _mm256_set1_epi32(plan->row)));
    } else {
      w = _mm256_i32gather_epi32(reinterpret_cast<const int*>(row_weight), iy, 4);
    }
    const I columns = _mm256_and_si256(_mm256_cmpgt_epi32(cx, _mm256_set1_epi32(2)),
                                       _mm256_cmpgt_epi32(_mm256_set1_epi32(width - 2), cx));
    return _mm256_and_si256(w, columns);
  }

  static bool Any(I v) { return !_mm256_testz_si256(v, v); }

  // One 16-pixel load and a shuffle per raw row where the group's plan allows
  // it (for a group over two raw rows, each lane takes its own), a gather
  // elsewhere.
  [[gnu::always_inline]] static Window Fetch(const RawFrame& raw, size_t size, const GroupPlan* plan, I cx,
                                             I iy, bool need_above) {
    const int w = raw.width;
    const uint32_t flags = plan->flags;
    if ((flags & GroupPlan::kCompactWindow) && (flags & (GroupPlan::kSameRow | GroupPlan::kAdjacentRows))) {
      const bool two = (flags & GroupPlan::kSameRow) == 0;
      const size_t lo = static_cast<size_t>(plan->row) * w + plan->window_min[0] - 1;
      const size_t hi = static_cast<size_t>(plan->row) * w + plan->window_min[1] - 1;
      if (std::max(lo, hi) + (two ? 2 * w : w) + 16 <= size) {
        const uint8_t* l = raw.data + lo;
        const uint8_t* h = raw.data + hi;
        const I d = _mm256_sub_epi32(
            cx, _mm256_setr_epi32(plan->window_min[0], plan->window_min[0], plan->window_min[0],
                                  plan->window_min[0], plan->window_min[1], plan->window_min[1],
                                  plan->window_min[1], plan->window_min[1]));
        const I here = WindowBytes(l, h, d);
        const I below = WindowBytes(l + w, h + w, d);
        const I above = need_above ? WindowBytes(l - w, h - w, d) : _mm256_setzero_si256();
        if (!two) return {above, here, below};
        // Lanes on the lower of the two rows.
        const I down = _mm256_cmpgt_epi32(iy, _mm256_set1_epi32(plan->row));
        return {_mm256_blendv_epi8(above, here, down), _mm256_blendv_epi8(here, below, down),
                _mm256_blendv_epi8(below, WindowBytes(l + 2 * w, h + 2 * w, d), down)};
      }
    }
    const I stride = _mm256_set1_epi32(w);
    const I offset =
        _mm256_add_epi32(_mm256_mullo_epi32(iy, stride), _mm256_sub_epi32(cx, _mm256_set1_epi32(1)));
    return {need_above ? GatherBytes(raw.data, _mm256_sub_epi32(offset, stride)) : _mm256_setzero_si256(),
            GatherBytes(raw.data, offset), GatherBytes(raw.data, _mm256_add_epi32(offset, stride))};
  }

  // The four raw values a bilinear sample weighs, lane by lane: P(ix, iy),
  // P(ix + 1, iy), P(ix, iy + 1) and P(ix + 1, iy + 1).
  struct BilinearTaps {
    F p00, p01, p10, p11;
  };

  static BilinearTaps TapsOf(const Window& win) {
    return {ByteAsFloat(win.here, 1), ByteAsFloat(win.here, 2), ByteAsFloat(win.below, 1),
            ByteAsFloat(win.below, 2)};
  }

  [[gnu::always_inline]] static BilinearTaps FetchTaps(const RawFrame& raw, size_t size,
                                                       const GroupPlan* plan, I cx, I iy) {
    return TapsOf(Fetch(raw, size, plan, cx, iy, false));
  }

  // The 3 x 3 kernel over each lane's window: 8 times the centre less its
  // eight neighbours, from bytes taken with signed weights in 16-bit pairs.
  [[gnu::always_inline]] static I SharpenSum(const Window& win) {
    const I ring = _mm256_set1_epi32(0x00FFFFFF);    // -1, -1, -1, 0
    const I centre = _mm256_set1_epi32(0x00FF08FF);  // -1, 8, -1, 0
    const I pairs = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_maddubs_epi16(win.above, ring), _mm256_maddubs_epi16(win.below, ring)),
        _mm256_maddubs_epi16(win.here, centre));
    return _mm256_madd_epi16(pairs, _mm256_set1_epi16(1));
  }

  // The band sharpening term of eight pixels whose 3 x 3 windows lie in the frame.
  static F Sharpen(const Window& win, I weight) {
    const F q = _mm256_div_ps(_mm256_cvtepi32_ps(SharpenSum(win)), _mm256_set1_ps(9.0f));
    return _mm256_div_ps(_mm256_mul_ps(q, _mm256_cvtepi32_ps(weight)), _mm256_set1_ps(1000.0f));
  }

  // row * width + col.
  static I RowOffset(I row, I col, int width) {
    return _mm256_add_epi32(_mm256_mullo_epi32(row, _mm256_set1_epi32(width)), col);
  }

  // The four taps of eight crossings starting at at[0 ... 7].
  template <bool kDirect, class Source>
  static void Taps(const Source& s, const int32_t* at, F p[4]) {
    if constexpr (kDirect) {
      const I bytes = GatherBytes(s.raw, LoadI(at));
      for (int tap = 0; tap < 4; ++tap) {
        const I level = ByteOf(bytes, tap);
        p[tap] = s.map.ByFormula() ? s.map.Levels(level) : _mm256_i32gather_ps(s.table, level, 4);
      }
    } else {
      LoadFour(s.mapped, at, p);
    }
  }

  using RowMapper = StretchRowMapper;

  // a, b, c, d interleaved: a0 b0 c0 d0 a1 b1 ... d7 at dst.
  static void StoreQuads(float* dst, F a, F b, F c, F d) {
    TransposeHalves(a, b, c, d);
    _mm256_storeu_ps(dst, _mm256_permute2f128_ps(a, b, 0x20));
    _mm256_storeu_ps(dst + 8, _mm256_permute2f128_ps(c, d, 0x20));
    _mm256_storeu_ps(dst + 16, _mm256_permute2f128_ps(a, b, 0x31));
    _mm256_storeu_ps(dst + 24, _mm256_permute2f128_ps(c, d, 0x31));
  }

  static void Store(uint8_t* dst, F value) {
    const I v = _mm256_cvttps_epi32(value);
    const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(words, words));
  }
};

}  // namespace

void CorrectPreviewAvx2(const GridLines& grid, const GroupPlan* plans, const RawFrame& raw,
                        const float* table, const int32_t* row_weight, uint8_t* out) {
  PreviewLoop<Avx2>(grid, plans, raw, table, row_weight, out);
}

bool Avx2MapsRowsByFormula(const float* table) { return StretchRowMapper(table).ByFormula(); }

void CorrectFullAvx2(const GridLines& grid, const GroupPlan* plans, const RowBands& bands, int ring_rows,
                     const RawFrame& raw, const float* table, const int32_t* row_weight, float* mapped,
                     uint8_t* out) {
  FullLoops<Avx2>(grid, plans, bands, ring_rows, raw, table, row_weight, mapped, out);
}

}  // namespace tarn::imaging::detail

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
