// AVX2 loops of the warp correction, eight output pixels at a time, chosen at
// run time. A group of eight whose reads could leave the frame goes through the
// clamped per-pixel steps instead, so both give the same bytes everywhere.
//
// Only the functions below the target pragma use AVX2 (not FMA: no fused
// operation may change a bit); the shared per-pixel steps are included before
// it and stay baseline code, so no AVX2 copy of them can reach other callers.
#include "imaging/warp_pixel.h"

#include <immintrin.h>

namespace tarn::imaging::detail {

bool Avx2Available() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

}  // namespace tarn::imaging::detail

#pragma GCC push_options
#pragma GCC target("avx2")

namespace tarn::imaging::detail {
namespace {

constexpr int kGroup = 8;
// The last group of a row overlaps the one before it (500 = 62 * 8 + 4).
constexpr int kLastGroup = kOutputWidth - kGroup;

inline __m256 ByteAsFloat(__m256i word, int byte) {
  const __m256i b = _mm256_and_si256(_mm256_srli_epi32(word, 8 * byte), _mm256_set1_epi32(0xFF));
  return _mm256_cvtepi32_ps(b);
}

inline __m256i ByteOf(__m256i word, int byte) {
  return _mm256_and_si256(_mm256_srli_epi32(word, 8 * byte), _mm256_set1_epi32(0xFF));
}

// Sum of the three low bytes of each 32-bit lane.
inline __m256i SumOfThree(__m256i word) {
  const __m256i pairs = _mm256_maddubs_epi16(word, _mm256_set1_epi32(0x00010101));
  return _mm256_madd_epi16(pairs, _mm256_set1_epi16(1));
}

inline __m256 Cubic(__m256 p0, __m256 p1, __m256 p2, __m256 p3, __m256 t) {
  const __m256 a = _mm256_sub_ps(
      _mm256_add_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(2.0f), p0), _mm256_mul_ps(_mm256_set1_ps(5.0f), p1)),
                    _mm256_mul_ps(_mm256_set1_ps(4.0f), p2)),
      p3);
  const __m256 b = _mm256_add_ps(
      _mm256_sub_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(3.0f), p1), p0), _mm256_mul_ps(_mm256_set1_ps(3.0f), p2)),
      p3);
  __m256 r = _mm256_mul_ps(_mm256_add_ps(a, _mm256_mul_ps(b, t)), t);
  r = _mm256_mul_ps(_mm256_add_ps(r, _mm256_sub_ps(p2, p0)), t);
  return _mm256_add_ps(_mm256_mul_ps(r, _mm256_set1_ps(0.5f)), p1);
}

inline __m256 InRange(__m256 v, __m256 lo, __m256 hi) {
  return _mm256_and_ps(_mm256_cmp_ps(v, lo, _CMP_GE_OQ), _mm256_cmp_ps(v, hi, _CMP_LT_OQ));
}

// Band sharpening term for eight pixels whose 3 x 3 windows lie in the frame:
// rows above/here/below hold bytes cx - 1 ... cx + 2 of each lane's rows.
inline __m256 SharpenTerm(__m256i above, __m256i here, __m256i below, __m256i weight) {
  const __m256i all = _mm256_add_epi32(_mm256_add_epi32(SumOfThree(above), SumOfThree(here)), SumOfThree(below));
  const __m256i centre = ByteOf(here, 1);
  const __m256i sum = _mm256_sub_epi32(_mm256_mullo_epi32(centre, _mm256_set1_epi32(9)), all);
  const __m256 q = _mm256_div_ps(_mm256_cvtepi32_ps(sum), _mm256_set1_ps(9.0f));
  return _mm256_div_ps(_mm256_mul_ps(q, _mm256_cvtepi32_ps(weight)), _mm256_set1_ps(1000.0f));
}

// Weight of each lane's row, zero where the column is within the border.
inline __m256i LaneWeights(const int32_t* row_weight, __m256i cx, __m256i cy, int width) {
  const __m256i w = _mm256_i32gather_epi32(reinterpret_cast<const int*>(row_weight), cy, 4);
  const __m256i inside = _mm256_and_si256(_mm256_cmpgt_epi32(cx, _mm256_set1_epi32(2)),
                                          _mm256_cmpgt_epi32(_mm256_set1_epi32(width - 2), cx));
  return _mm256_and_si256(w, inside);
}

inline void StoreBytes(uint8_t* dst, __m256 value) {
  const __m256i v = _mm256_cvttps_epi32(value);
  const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(words, words));
}

inline __m256i Gather(const uint8_t* base, __m256i offset) {
  return _mm256_i32gather_epi32(reinterpret_cast<const int*>(base), offset, 1);
}

}  // namespace

void CorrectPreviewAvx2(const GridPlanes& grid, const RawFrame& raw, const int32_t* row_weight, uint8_t* out) {
  static const ContrastTable identity = [] {
    ContrastTable t;
    BuildStretchTable(t, 255);
    return t;
  }();
  const int w = raw.width;
  const __m256 one = _mm256_set1_ps(1.0f);
  // A group reads bytes ix - 1 ... ix + 2 of rows iy - 1 ... iy + 1.
  const __m256 x_hi = _mm256_set1_ps(static_cast<float>(w - 2));
  const __m256 y_hi = _mm256_set1_ps(static_cast<float>(raw.height - 1));
  const __m256i stride = _mm256_set1_epi32(w);
  const __m256i minus_one = _mm256_set1_epi32(-1);

  for (int i = 0; i < kOutputHeight; ++i) {
    uint8_t* dst = out + static_cast<size_t>(kOutputHeight - 1 - i) * kOutputWidth;
    const float* gx = grid.x + static_cast<size_t>(i) * kOutputWidth;
    const float* gy = grid.y + static_cast<size_t>(i) * kOutputWidth;
    for (int j = 0;; j += kGroup) {
      if (j > kLastGroup) j = kLastGroup;
      const __m256 x = _mm256_loadu_ps(gx + j);
      const __m256 y = _mm256_loadu_ps(gy + j);
      const __m256 safe = _mm256_and_ps(InRange(x, one, x_hi), InRange(y, one, y_hi));
      if (_mm256_movemask_ps(safe) != 0xFF) {
        for (int l = 0; l < kGroup; ++l) dst[j + l] = PreviewPixel(raw, identity.data(), row_weight, gx[j + l], gy[j + l]);
      } else {
        const __m256i ix = _mm256_cvttps_epi32(x);
        const __m256i iy = _mm256_cvttps_epi32(y);
        const __m256 fx = _mm256_sub_ps(x, _mm256_cvtepi32_ps(ix));
        const __m256 fy = _mm256_sub_ps(y, _mm256_cvtepi32_ps(iy));
        const __m256i offset = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(iy, stride), ix), minus_one);
        const __m256i here = Gather(raw.data, offset);
        const __m256i below = Gather(raw.data, _mm256_add_epi32(offset, stride));
        const __m256 p00 = ByteAsFloat(here, 1);
        const __m256 p01 = ByteAsFloat(here, 2);
        const __m256 p10 = ByteAsFloat(below, 1);
        const __m256 p11 = ByteAsFloat(below, 2);
        const __m256 gx1 = _mm256_sub_ps(one, fx);
        const __m256 gy1 = _mm256_sub_ps(one, fy);
        __m256 v = _mm256_add_ps(_mm256_mul_ps(p01, _mm256_mul_ps(gy1, fx)), _mm256_mul_ps(p00, _mm256_mul_ps(gy1, gx1)));
        v = _mm256_add_ps(v, _mm256_mul_ps(p10, _mm256_mul_ps(gx1, fy)));
        v = _mm256_add_ps(v, _mm256_mul_ps(p11, _mm256_mul_ps(fy, fx)));
        const __m256i weight = LaneWeights(row_weight, ix, iy, w);
        if (!_mm256_testz_si256(weight, weight)) {
          const __m256i above = Gather(raw.data, _mm256_sub_epi32(offset, stride));
          // Lanes of weight 0 add a signed zero, which leaves the truncation alone.
          v = _mm256_add_ps(SharpenTerm(above, here, below, weight), v);
        }
        StoreBytes(dst + j, v);
      }
      if (j == kLastGroup) break;
    }
  }
}

void CorrectFullAvx2(const GridPlanes& grid, const RawFrame& raw, const float* table, const int32_t* row_weight,
                     uint8_t* out) {
  const int w = raw.width;
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 half = _mm256_set1_ps(0.5f);
  // Each crossing reads bytes ik - 1 ... ik + 2 of rows iy - 1 ... iy + 2; the
  // sharpening window bytes cx - 1 ... cx + 2 of rows iy - 1 ... iy + 1.
  const __m256 x_hi = _mm256_set1_ps(static_cast<float>(w - 2));
  const __m256 y_hi = _mm256_set1_ps(static_cast<float>(raw.height - 2));
  const __m256i stride = _mm256_set1_epi32(w);
  const __m256i minus_one = _mm256_set1_epi32(-1);
  const __m256i low_byte = _mm256_set1_epi32(0xFF);

  for (int i = 0; i < kOutputHeight; ++i) {
    uint8_t* dst = out + static_cast<size_t>(kOutputHeight - 1 - i) * kOutputWidth;
    const size_t base = static_cast<size_t>(i) * kOutputWidth;
    const float* gx = grid.x + base;
    const float* gy = grid.y + base;
    const float* gdx = grid.dx + base;
    const float* gdy = grid.dy + base;
    for (int j = 0;; j += kGroup) {
      if (j > kLastGroup) j = kLastGroup;
      const __m256 x = _mm256_loadu_ps(gx + j);
      const __m256 y = _mm256_loadu_ps(gy + j);
      const __m256 dx = _mm256_loadu_ps(gdx + j);
      const __m256 dy = _mm256_loadu_ps(gdy + j);
      __m256 safe = _mm256_and_ps(InRange(x, one, x_hi), InRange(y, one, y_hi));
      // Invalid lanes may truncate to anything; the group is redone below then.
      const __m256i iy = _mm256_cvttps_epi32(y);
      const __m256 fy = _mm256_sub_ps(y, _mm256_cvtepi32_ps(iy));
      __m256 xk[4];
      for (int k = 0; k < 4; ++k) {
        xk[k] = _mm256_add_ps(
            _mm256_mul_ps(_mm256_div_ps(_mm256_sub_ps(_mm256_set1_ps(static_cast<float>(k - 1)), fy), dy), dx), x);
        safe = _mm256_and_ps(safe, InRange(xk[k], one, x_hi));
      }
      if (_mm256_movemask_ps(safe) != 0xFF) {
        for (int l = 0; l < kGroup; ++l) {
          dst[j + l] = FullPixel(raw, table, row_weight, gx[j + l], gy[j + l], gdx[j + l], gdy[j + l]);
        }
      } else {
        const __m256i row_offset = _mm256_mullo_epi32(iy, stride);
        __m256 q[4];
        for (int k = 0; k < 4; ++k) {
          const __m256i ik = _mm256_cvttps_epi32(xk[k]);
          const __m256 t = _mm256_sub_ps(xk[k], _mm256_cvtepi32_ps(ik));
          const __m256i offset = _mm256_add_epi32(
              _mm256_add_epi32(row_offset, _mm256_mullo_epi32(_mm256_set1_epi32(k - 1), stride)),
              _mm256_add_epi32(ik, minus_one));
          const __m256i bytes = Gather(raw.data, offset);
          const __m256 p0 = _mm256_i32gather_ps(table, _mm256_and_si256(bytes, low_byte), 4);
          const __m256 p1 = _mm256_i32gather_ps(table, ByteOf(bytes, 1), 4);
          const __m256 p2 = _mm256_i32gather_ps(table, ByteOf(bytes, 2), 4);
          const __m256 p3 = _mm256_i32gather_ps(table, _mm256_srli_epi32(bytes, 24), 4);
          q[k] = Cubic(p0, p1, p2, p3, t);
        }
        __m256 v = Cubic(q[0], q[1], q[2], q[3], fy);
        const __m256i cx = _mm256_cvttps_epi32(x);
        const __m256i weight = LaneWeights(row_weight, cx, iy, w);
        if (!_mm256_testz_si256(weight, weight)) {
          const __m256i offset = _mm256_add_epi32(_mm256_add_epi32(row_offset, cx), minus_one);
          const __m256i above = Gather(raw.data, _mm256_sub_epi32(offset, stride));
          const __m256i here = Gather(raw.data, offset);
          const __m256i below = Gather(raw.data, _mm256_add_epi32(offset, stride));
          v = _mm256_add_ps(SharpenTerm(above, here, below, weight), v);
        }
        StoreBytes(dst + j, _mm256_add_ps(v, half));
      }
      if (j == kLastGroup) break;
    }
  }
}

}  // namespace tarn::imaging::detail

#pragma GCC pop_options
