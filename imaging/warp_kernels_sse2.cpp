// SPDX-License-Identifier: MIT
// SSE2 loops of the warp correction, four output pixels at a time: the x86-64
// baseline, for machines without AVX2. Raw pixels are fetched with plain loads
// (SSE2 has no gather or byte shuffle), so the loops take no group plans.
#include <cstring>

#include "imaging/warp_pixel.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>

#include "imaging/warp_loops.h"

namespace tarn::imaging::detail {
namespace {

inline uint32_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline int32_t Load32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Raw rows through the table, eight bytes read at once: each byte is looked
// up on its own (SSE2 has no gather), but four values leave in one store
// instead of four.
class Sse2RowMapper {
 public:
  explicit Sse2RowMapper(const float* table) : table_(table) {}

  void operator()(const uint8_t* src, float* dst, int width) const {
    int c = 0;
    for (; c + 8 <= width; c += 8) {
      uint64_t b;
      std::memcpy(&b, src + c, sizeof b);
      _mm_storeu_ps(dst + c, Four(static_cast<uint32_t>(b)));
      _mm_storeu_ps(dst + c + 4, Four(static_cast<uint32_t>(b >> 32)));
    }
    for (; c < width; ++c) dst[c] = table_[src[c]];
  }

 private:
  // The values of the four levels in b, lowest byte first.
  __m128 Four(uint32_t b) const {
    const __m128 even = _mm_unpacklo_ps(Value(b & 0xFF), Value((b >> 16) & 0xFF));
    const __m128 odd = _mm_unpacklo_ps(Value((b >> 8) & 0xFF), Value(b >> 24));
    return _mm_unpacklo_ps(even, odd);
  }
  __m128 Value(uint32_t level) const { return _mm_load_ss(table_ + level); }

  const float* table_;
};

struct Sse2 {
  using F = __m128;
  using I = __m128i;
  static constexpr int kLanes = 4;
  static constexpr int kGroupsPerRow = kOutputWidth / kLanes;
  static_assert(kGroupsPerRow * kLanes == kOutputWidth);
  static int GroupStart(int g) { return g * kLanes; }
  static constexpr bool kPlanned = false;
  // Preview groups overlap: one group's loads while the last is weighed.
  static constexpr bool kPipelined = true;

  static F Load(const float* p) { return _mm_loadu_ps(p); }
  static void StoreF(float* p, F v) { _mm_storeu_ps(p, v); }
  static I LoadI(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const I*>(p)); }
  static void StoreI(int32_t* p, I v) { _mm_storeu_si128(reinterpret_cast<I*>(p), v); }
  static F Set(float v) { return _mm_set1_ps(v); }
  static F Add(F a, F b) { return _mm_add_ps(a, b); }
  static F Sub(F a, F b) { return _mm_sub_ps(a, b); }
  static F Mul(F a, F b) { return _mm_mul_ps(a, b); }
  static F Div(F a, F b) { return _mm_div_ps(a, b); }
  static F And(F a, F b) { return _mm_and_ps(a, b); }
  static I Truncate(F v) { return _mm_cvttps_epi32(v); }
  static F ToFloat(I v) { return _mm_cvtepi32_ps(v); }
  static F InRange(F v, F lo, F hi) { return _mm_and_ps(_mm_cmpge_ps(v, lo), _mm_cmplt_ps(v, hi)); }
  static bool All(F mask) { return _mm_movemask_ps(mask) == 0xF; }
  static I SetI(int v) { return _mm_set1_epi32(v); }
  static I AddI(I a, I b) { return _mm_add_epi32(a, b); }
  static I AndI(I a, I b) { return _mm_and_si128(a, b); }
  static I OrI(I a, I b) { return _mm_or_si128(a, b); }
  static I SubI(I a, I b) { return _mm_sub_epi32(a, b); }
  static bool AnyNegative(I v) { return _mm_movemask_ps(_mm_castsi128_ps(v)) != 0; }

  static I ByteOf(I word, int byte) {
    return _mm_and_si128(_mm_srli_epi32(word, 8 * byte), _mm_set1_epi32(0xFF));
  }
  static F ByteAsFloat(I word, int byte) { return _mm_cvtepi32_ps(ByteOf(word, byte)); }
  // Bytes cx - 1 ... cx + 2 of rows iy - 1, iy and iy + 1 of each lane.
  struct Window {
    I above, here, below;
  };

  // Weight of each lane's row, zero within the column border.
  [[gnu::always_inline]] static I Weights(const int32_t* row_weight, const GroupPlan*, I cx, I iy,
                                          int width) {
    alignas(16) int32_t r[kLanes];
    _mm_store_si128(reinterpret_cast<I*>(r), iy);
    // Along a grid row y changes one way only: the first and last lanes
    // bound the group's raw rows, and mostly share one.
    const I w = r[0] == r[3]
                    ? _mm_set1_epi32(row_weight[r[0]])
                    : _mm_setr_epi32(row_weight[r[0]], row_weight[r[1]], row_weight[r[2]], row_weight[r[3]]);
    const I columns =
        _mm_and_si128(_mm_cmpgt_epi32(cx, _mm_set1_epi32(2)), _mm_cmpgt_epi32(_mm_set1_epi32(width - 2), cx));
    return _mm_and_si128(w, columns);
  }

  static bool Any(I v) { return _mm_movemask_epi8(_mm_cmpeq_epi32(v, _mm_setzero_si128())) != 0xFFFF; }

  // iy * width + cx of each lane, in one multiply-add of 16-bit halves: the
  // rows and columns of a group that reads inside the frame are below
  // kMaxRawSide. Two lanes at a time go to the integer side.
  [[gnu::always_inline]] static void Offsets(const RawFrame& raw, I cx, I iy, uint32_t o[kLanes]) {
    static_assert(kMaxRawSide <= INT16_MAX);
    const I at =
        _mm_madd_epi16(_mm_or_si128(iy, _mm_slli_epi32(cx, 16)), _mm_set1_epi32(raw.width | (1 << 16)));
    const uint64_t lo = static_cast<uint64_t>(_mm_cvtsi128_si64(at));
    const uint64_t hi = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(at, at)));
    o[0] = static_cast<uint32_t>(lo);
    o[1] = static_cast<uint32_t>(lo >> 32);
    o[2] = static_cast<uint32_t>(hi);
    o[3] = static_cast<uint32_t>(hi >> 32);
  }

  [[gnu::always_inline]] static Window Fetch(const RawFrame& raw, size_t, const GroupPlan*, I cx, I iy,
                                             bool need_above) {
    uint32_t o[kLanes];
    Offsets(raw, cx, iy, o);
    const uint8_t* p0 = raw.data + (o[0] - 1);
    const uint8_t* p1 = raw.data + (o[1] - 1);
    const uint8_t* p2 = raw.data + (o[2] - 1);
    const uint8_t* p3 = raw.data + (o[3] - 1);
    const size_t s = static_cast<size_t>(raw.width);
    Window win;
    win.here = _mm_setr_epi32(Load32(p0), Load32(p1), Load32(p2), Load32(p3));
    win.below = _mm_setr_epi32(Load32(p0 + s), Load32(p1 + s), Load32(p2 + s), Load32(p3 + s));
    win.above = need_above ? _mm_setr_epi32(Load32(p0 - s), Load32(p1 - s), Load32(p2 - s), Load32(p3 - s))
                           : _mm_setzero_si128();
    return win;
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

  // The two bytes at each lane's position and the two below, loaded as
  // 16-bit pairs and packed four to a 64-bit word on the integer side.
  [[gnu::always_inline]] static BilinearTaps FetchTaps(const RawFrame& raw, size_t, const GroupPlan*, I cx,
                                                       I iy) {
    uint32_t o[kLanes];
    Offsets(raw, cx, iy, o);
    const uint32_t o0 = o[0], o1 = o[1], o2 = o[2], o3 = o[3];
    const uint8_t* here = raw.data;
    const uint8_t* below = raw.data + raw.width;
    const uint64_t h = Load16(here + o0) | Load16(here + o1) << 16 |
                       static_cast<uint64_t>(Load16(here + o2)) << 32 |
                       static_cast<uint64_t>(Load16(here + o3)) << 48;
    const uint64_t b = Load16(below + o0) | Load16(below + o1) << 16 |
                       static_cast<uint64_t>(Load16(below + o2)) << 32 |
                       static_cast<uint64_t>(Load16(below + o3)) << 48;
    const I pairs = _mm_set_epi64x(static_cast<int64_t>(b), static_cast<int64_t>(h));
    const I zero = _mm_setzero_si128();
    const I low = _mm_set1_epi32(0xFFFF);
    const I top = _mm_unpacklo_epi8(pairs, zero);     // P(ix, iy) | P(ix + 1, iy) << 16
    const I bottom = _mm_unpackhi_epi8(pairs, zero);  // the same one row down
    return {_mm_cvtepi32_ps(_mm_and_si128(top, low)), _mm_cvtepi32_ps(_mm_srli_epi32(top, 16)),
            _mm_cvtepi32_ps(_mm_and_si128(bottom, low)), _mm_cvtepi32_ps(_mm_srli_epi32(bottom, 16))};
  }

  // The 3 x 3 kernel over each lane's window: 8 times the centre less its
  // eight neighbours. The three bytes above and the three below a pixel
  // share one 64-bit half, which one sum of absolute differences adds up.
  [[gnu::always_inline]] static I SharpenSum(const Window& win) {
    const I above = _mm_slli_epi32(win.above, 8);  // byte cx + 2 shifted out
    const I below = _mm_slli_epi32(win.below, 8);
    const I zero = _mm_setzero_si128();
    const I lo = _mm_sad_epu8(_mm_unpacklo_epi32(above, below), zero);
    const I hi = _mm_sad_epu8(_mm_unpackhi_epi32(above, below), zero);
    const I rows =
        _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(lo), _mm_castsi128_ps(hi), _MM_SHUFFLE(2, 0, 2, 0)));
    const I beside = _mm_add_epi32(ByteOf(win.here, 0), ByteOf(win.here, 2));
    return _mm_sub_epi32(_mm_sub_epi32(_mm_slli_epi32(ByteOf(win.here, 1), 3), beside), rows);
  }

  static F Sharpen(const Window& win, I weight) {
    const F q = _mm_div_ps(_mm_cvtepi32_ps(SharpenSum(win)), _mm_set1_ps(9.0f));
    return _mm_div_ps(_mm_mul_ps(q, _mm_cvtepi32_ps(weight)), _mm_set1_ps(1000.0f));
  }

  // row * width + col with one 16-bit multiply-add; both below 2^15 in the
  // lanes that are used.
  static I RowOffset(I row, I col, int width) {
    return _mm_madd_epi16(_mm_or_si128(row, _mm_slli_epi32(col, 16)), _mm_set1_epi32(width | (1 << 16)));
  }

  // The four taps of four crossings starting at at[0 ... 3].
  template <bool kDirect, class Source>
  static void Taps(const Source& s, const int32_t* at, F p[4]) {
    const auto row = [&](int l) {
      if constexpr (kDirect) {
        const uint8_t* src = s.raw + at[l];
        return _mm_setr_ps(s.table[src[0]], s.table[src[1]], s.table[src[2]], s.table[src[3]]);
      } else {
        return _mm_loadu_ps(s.mapped + at[l]);
      }
    };
    F r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    p[0] = r0;
    p[1] = r1;
    p[2] = r2;
    p[3] = r3;
  }

  using RowMapper = Sse2RowMapper;

  // a, b, c, d interleaved: a0 b0 c0 d0 a1 b1 ... d3 at dst.
  static void StoreQuads(float* dst, F a, F b, F c, F d) {
    _MM_TRANSPOSE4_PS(a, b, c, d);
    _mm_storeu_ps(dst, a);
    _mm_storeu_ps(dst + 4, b);
    _mm_storeu_ps(dst + 8, c);
    _mm_storeu_ps(dst + 12, d);
  }

  static void Store(uint8_t* dst, F value) {
    const I v = _mm_cvttps_epi32(value);
    const I words = _mm_packs_epi32(v, v);
    const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
    std::memcpy(dst, &bytes, sizeof bytes);
  }

  // Two groups side by side: eight bytes at dst.
  static void StorePair(uint8_t* dst, F first, F second) {
    const I words = _mm_packs_epi32(_mm_cvttps_epi32(first), _mm_cvttps_epi32(second));
    _mm_storel_epi64(reinterpret_cast<I*>(dst), _mm_packus_epi16(words, words));
  }
};

}  // namespace

bool Sse2Available() { return true; }

void CorrectPreviewSse2(const GridLines& grid, const RawFrame& raw, const float* table,
                        const int32_t* row_weight, uint8_t* out) {
  PreviewLoop<Sse2>(grid, nullptr, raw, table, row_weight, out);
}

void CorrectFullSse2(const GridLines& grid, const RowBands& bands, int ring_rows, const RawFrame& raw,
                     const float* table, const int32_t* row_weight, float* mapped, uint8_t* out) {
  FullLoops<Sse2>(grid, nullptr, bands, ring_rows, raw, table, row_weight, mapped, out);
}

}  // namespace tarn::imaging::detail

#else  // no SSE2: the portable loops serve

namespace tarn::imaging::detail {
bool Sse2Available() { return false; }
void CorrectPreviewSse2(const GridLines&, const RawFrame&, const float*, const int32_t*, uint8_t*) {}
void CorrectFullSse2(const GridLines&, const RowBands&, int, const RawFrame&, const float*, const int32_t*,
                     float*, uint8_t*) {}
}  // namespace tarn::imaging::detail

#endif
