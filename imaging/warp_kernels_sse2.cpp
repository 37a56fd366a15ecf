// SSE2 loops of the warp correction, four output pixels at a time: the x86-64
// baseline, for machines without AVX2. The same operations as the per-pixel
// steps, lane by lane; raw pixels are fetched with plain loads (SSE2 has no
// gather or byte shuffle). Groups whose reads could leave the frame go through
// the clamped per-pixel steps.
#include <cstring>

#include "imaging/warp_pixel.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>

namespace tarn::imaging::detail {
namespace {

constexpr int kLanes = 4;

inline __m128i ByteOf(__m128i word, int byte) {
  return _mm_and_si128(_mm_srli_epi32(word, 8 * byte), _mm_set1_epi32(0xFF));
}

inline __m128 ByteAsFloat(__m128i word, int byte) { return _mm_cvtepi32_ps(ByteOf(word, byte)); }

inline __m128i SumOfThree(__m128i word) {
  return _mm_add_epi32(_mm_add_epi32(ByteOf(word, 0), ByteOf(word, 1)), ByteOf(word, 2));
}

inline __m128 Cubic(__m128 p0, __m128 p1, __m128 p2, __m128 p3, __m128 t) {
  const __m128 a =
      _mm_sub_ps(_mm_add_ps(_mm_sub_ps(_mm_mul_ps(_mm_set1_ps(2.0f), p0), _mm_mul_ps(_mm_set1_ps(5.0f), p1)),
                            _mm_mul_ps(_mm_set1_ps(4.0f), p2)),
                 p3);
  const __m128 b = _mm_add_ps(
      _mm_sub_ps(_mm_sub_ps(_mm_mul_ps(_mm_set1_ps(3.0f), p1), p0), _mm_mul_ps(_mm_set1_ps(3.0f), p2)), p3);
  __m128 r = _mm_mul_ps(_mm_add_ps(a, _mm_mul_ps(b, t)), t);
  r = _mm_mul_ps(_mm_add_ps(r, _mm_sub_ps(p2, p0)), t);
  return _mm_add_ps(_mm_mul_ps(r, _mm_set1_ps(0.5f)), p1);
}

inline __m128 InRange(__m128 v, __m128 lo, __m128 hi) {
  return _mm_and_ps(_mm_cmpge_ps(v, lo), _mm_cmplt_ps(v, hi));
}

inline bool AllLanes(__m128 mask) { return _mm_movemask_ps(mask) == 0xF; }

inline int32_t Load32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Bytes cx - 1 ... cx + 2 of rows iy - 1, iy and iy + 1 of each lane, and the
// lane's sharpening weight (zero within the column border).
struct Window {
  __m128i above, here, below, weight;
  bool sharpen;
};

inline Window FetchWindow(const RawFrame& raw, const int32_t* row_weight, __m128i cx, __m128i cy) {
  alignas(16) int32_t c[kLanes], r[kLanes], w[kLanes];
  _mm_store_si128(reinterpret_cast<__m128i*>(c), cx);
  _mm_store_si128(reinterpret_cast<__m128i*>(r), cy);
  bool sharpen = false;
  for (int l = 0; l < kLanes; ++l) {
    w[l] = c[l] >= 3 && c[l] <= raw.width - 3 ? row_weight[r[l]] : 0;
    sharpen = sharpen || w[l] != 0;
  }
  const uint8_t* p[kLanes];
  for (int l = 0; l < kLanes; ++l) p[l] = RowOf(raw, r[l]) + c[l] - 1;
  const size_t s = static_cast<size_t>(raw.width);
  Window win;
  win.here = _mm_setr_epi32(Load32(p[0]), Load32(p[1]), Load32(p[2]), Load32(p[3]));
  win.below = _mm_setr_epi32(Load32(p[0] + s), Load32(p[1] + s), Load32(p[2] + s), Load32(p[3] + s));
  win.above = sharpen ? _mm_setr_epi32(Load32(p[0] - s), Load32(p[1] - s), Load32(p[2] - s), Load32(p[3] - s))
                      : _mm_setzero_si128();
  win.weight = _mm_load_si128(reinterpret_cast<const __m128i*>(w));
  win.sharpen = sharpen;
  return win;
}

inline __m128 SharpenTerm(const Window& win) {
  const __m128i all =
      _mm_add_epi32(_mm_add_epi32(SumOfThree(win.above), SumOfThree(win.here)), SumOfThree(win.below));
  const __m128i centre = ByteOf(win.here, 1);
  const __m128i sum = _mm_sub_epi32(_mm_add_epi32(_mm_slli_epi32(centre, 3), centre), all);
  const __m128 q = _mm_div_ps(_mm_cvtepi32_ps(sum), _mm_set1_ps(9.0f));
  return _mm_div_ps(_mm_mul_ps(q, _mm_cvtepi32_ps(win.weight)), _mm_set1_ps(1000.0f));
}

inline void StoreBytes(uint8_t* dst, __m128 value) {
  const __m128i v = _mm_cvttps_epi32(value);
  const __m128i words = _mm_packs_epi32(v, v);
  const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
  std::memcpy(dst, &bytes, sizeof bytes);
}

}  // namespace

bool Sse2Available() { return true; }

void CorrectPreviewSse2(const GridPlanes& grid, const RawFrame& raw, const float* table,
                        const int32_t* row_weight, uint8_t* out) {
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 x_hi = _mm_set1_ps(static_cast<float>(raw.width - 2));
  const __m128 y_hi = _mm_set1_ps(static_cast<float>(raw.height - 1));
  for (int i = 0; i < kOutputHeight; ++i) {
    uint8_t* dst = out + static_cast<size_t>(kOutputHeight - 1 - i) * kOutputWidth;
    const float* gx = grid.x + static_cast<size_t>(i) * kOutputWidth;
    const float* gy = grid.y + static_cast<size_t>(i) * kOutputWidth;
    for (int j = 0; j < kOutputWidth; j += kLanes) {
      const __m128 x = _mm_loadu_ps(gx + j);
      const __m128 y = _mm_loadu_ps(gy + j);
      if (!AllLanes(_mm_and_ps(InRange(x, one, x_hi), InRange(y, one, y_hi)))) {
        for (int l = 0; l < kLanes; ++l)
          dst[j + l] = PreviewPixel(raw, table, row_weight, gx[j + l], gy[j + l]);
        continue;
      }
      const __m128i ix = _mm_cvttps_epi32(x);
      const __m128i iy = _mm_cvttps_epi32(y);
      const __m128 fx = _mm_sub_ps(x, _mm_cvtepi32_ps(ix));
      const __m128 fy = _mm_sub_ps(y, _mm_cvtepi32_ps(iy));
      const Window win = FetchWindow(raw, row_weight, ix, iy);
      // The identity table: a raw byte is its own value.
      const __m128 p00 = ByteAsFloat(win.here, 1);
      const __m128 p01 = ByteAsFloat(win.here, 2);
      const __m128 p10 = ByteAsFloat(win.below, 1);
      const __m128 p11 = ByteAsFloat(win.below, 2);
      const __m128 gx1 = _mm_sub_ps(one, fx);
      const __m128 gy1 = _mm_sub_ps(one, fy);
      __m128 v = _mm_add_ps(_mm_mul_ps(p01, _mm_mul_ps(gy1, fx)), _mm_mul_ps(p00, _mm_mul_ps(gy1, gx1)));
      v = _mm_add_ps(v, _mm_mul_ps(p10, _mm_mul_ps(gx1, fy)));
      v = _mm_add_ps(v, _mm_mul_ps(p11, _mm_mul_ps(fy, fx)));
      // Lanes of weight 0 add a signed zero, which leaves the truncation alone.
      if (win.sharpen) v = _mm_add_ps(SharpenTerm(win), v);
      StoreBytes(dst + j, v);
    }
  }
}

namespace {

template <bool kDirect>
void FullLoop(const GridPlanes& grid, const RowBands& bands, int ring_rows, const RawFrame& raw,
              const float* table, const int32_t* row_weight, float* mapped, uint8_t* out) {
  const int w = raw.width;
  // Each raw pixel goes through the table once, not once per neighbourhood.
  // Without the scratch each tap is looked up where it is read, and a row is
  // the raw row itself (a ring of 0 rows: the mask keeps every bit).
  MappedRows rows(bands, raw, table, mapped, kDirect ? 0 : ring_rows);
  const int row_mask = rows.Mask();
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 x_hi = _mm_set1_ps(static_cast<float>(w - 2));
  const __m128 y_hi = _mm_set1_ps(static_cast<float>(raw.height - 2));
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
    for (int j = 0; j < kOutputWidth; j += kLanes) {
      const __m128 x = _mm_loadu_ps(gx + j);
      const __m128 y = _mm_loadu_ps(gy + j);
      // Towards the next grid row, on the last row from the row before.
      const __m128 dx =
          last ? _mm_sub_ps(x, _mm_loadu_ps(ax + j)) : _mm_sub_ps(_mm_loadu_ps(gx + kOutputWidth + j), x);
      const __m128 dy =
          last ? _mm_sub_ps(y, _mm_loadu_ps(ay + j)) : _mm_sub_ps(_mm_loadu_ps(gy + kOutputWidth + j), y);
      __m128 safe = _mm_and_ps(InRange(x, one, x_hi), InRange(y, one, y_hi));
      const __m128i iy = _mm_cvttps_epi32(y);
      const __m128 fy = _mm_sub_ps(y, _mm_cvtepi32_ps(iy));
      __m128 xk[4];
      for (int k = 0; k < 4; ++k) {
        xk[k] = _mm_add_ps(
            _mm_mul_ps(_mm_div_ps(_mm_sub_ps(_mm_set1_ps(static_cast<float>(k - 1)), fy), dy), dx), x);
        safe = _mm_and_ps(safe, InRange(xk[k], one, x_hi));
      }
      if (!AllLanes(safe)) {
        for (int l = 0; l < kLanes; ++l) {
          const int c = j + l;
          dst[c] = FullPixel(raw, table, row_weight, gx[c], gy[c], ax[kOutputWidth + c] - ax[c],
                             ay[kOutputWidth + c] - ay[c]);
        }
        continue;
      }
      alignas(16) int32_t lane_row[kLanes];
      _mm_store_si128(reinterpret_cast<__m128i*>(lane_row), iy);
      __m128 q[4];
      for (int k = 0; k < 4; ++k) {
        const __m128i ik = _mm_cvttps_epi32(xk[k]);
        const __m128 t = _mm_sub_ps(xk[k], _mm_cvtepi32_ps(ik));
        alignas(16) int32_t cols[kLanes];
        _mm_store_si128(reinterpret_cast<__m128i*>(cols), ik);
        __m128 p[4];
        for (int l = 0; l < kLanes; ++l) {
          const size_t at = static_cast<size_t>((lane_row[l] + k - 1) & row_mask) * w + cols[l] - 1;
          if constexpr (kDirect) {
            const uint8_t* src = raw.data + at;
            p[l] = _mm_setr_ps(table[src[0]], table[src[1]], table[src[2]], table[src[3]]);
          } else {
            p[l] = _mm_loadu_ps(mapped + at);
          }
        }
        _MM_TRANSPOSE4_PS(p[0], p[1], p[2], p[3]);
        q[k] = Cubic(p[0], p[1], p[2], p[3], t);
      }
      __m128 v = Cubic(q[0], q[1], q[2], q[3], fy);
      const Window win = FetchWindow(raw, row_weight, _mm_cvttps_epi32(x), iy);
      if (win.sharpen) v = _mm_add_ps(SharpenTerm(win), v);
      StoreBytes(dst + j, _mm_add_ps(v, half));
    }
  }
}

}  // namespace

void CorrectFullSse2(const GridPlanes& grid, const RowBands& bands, int ring_rows, const RawFrame& raw,
                     const float* table, const int32_t* row_weight, float* mapped, uint8_t* out) {
  // A null scratch: the frame's ring does not fit it.
  if (mapped == nullptr) {
    FullLoop<true>(grid, bands, ring_rows, raw, table, row_weight, mapped, out);
  } else {
    FullLoop<false>(grid, bands, ring_rows, raw, table, row_weight, mapped, out);
  }
}

}  // namespace tarn::imaging::detail

#else  // no SSE2: the portable loops serve

namespace tarn::imaging::detail {
bool Sse2Available() { return false; }
void CorrectPreviewSse2(const GridPlanes&, const RawFrame&, const float*, const int32_t*, uint8_t*) {}
void CorrectFullSse2(const GridPlanes&, const RowBands&, int, const RawFrame&, const float*, const int32_t*,
                     float*, uint8_t*) {}
}  // namespace tarn::imaging::detail

#endif
