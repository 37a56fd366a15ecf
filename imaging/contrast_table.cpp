// SPDX-License-Identifier: MIT
#include "imaging/contrast_table.h"

#include <algorithm>
#include <array>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarn::imaging {

void BuildStretchTable(ContrastTable& table, uint8_t white_point) {
  if (white_point == 0) return;
  const float step = white_point == 255 ? 1.0f : 255.0f / static_cast<float>(white_point);
  float v = 0.0f;
  for (float& entry : table) {
    entry = v;
    v = std::min(255.0f, v + step);
  }
}

namespace {

// Only the levels 200 ... 255 count: level l is class l - 199, every lower
// level class 0.
constexpr int kClasses = 57;
constexpr int kFirstCounted = 200;

#if defined(__SSE2__)
// Counts of every second byte of p[0 ... n - 1] by class, the bytes taken in
// pairs: bytes 2k of a 32-byte block and 2k + 16 form one index (the first
// class plus 64 times the second), so one counter is raised per two bytes.
// Four interleaved tables keep equal pairs in a row from serialising on one
// counter. Returns how many bytes the blocks took.
constexpr int kPairStride = 64;
constexpr int kPairTables = 4;  // the increments below name them
size_t CountPairs(const uint8_t* p, size_t n, std::array<uint32_t, kClasses>& counts) {
  std::array<std::array<uint32_t, kClasses * kPairStride>, kPairTables> pairs{};
  const __m128i below = _mm_set1_epi8(static_cast<char>(kFirstCounted - 1));
  const __m128i low_byte = _mm_set1_epi16(0xFF);
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m128i a = _mm_subs_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), below);
    const __m128i b = _mm_subs_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16)), below);
    // Even bytes are the low bytes of the 16-bit lanes.
    const __m128i pair = _mm_or_si128(_mm_and_si128(a, low_byte), _mm_srli_epi16(_mm_slli_epi16(b, 8), 2));
    // The eight indexes reach the integer side as two 64-bit words: one
    // word extract per lane would cost more than the increments.
    const uint64_t lo = static_cast<uint64_t>(_mm_cvtsi128_si64(pair));
    const uint64_t hi = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(pair, pair)));
    ++pairs[0][lo & 0xFFFF];
    ++pairs[1][(lo >> 16) & 0xFFFF];
    ++pairs[2][(lo >> 32) & 0xFFFF];
    ++pairs[3][lo >> 48];
    ++pairs[0][hi & 0xFFFF];
    ++pairs[1][(hi >> 16) & 0xFFFF];
    ++pairs[2][(hi >> 32) & 0xFFFF];
    ++pairs[3][hi >> 48];
  }
  // The four tables summed, then each pair counted for both its classes: in
  // this shape both loops are vectorised (summing table by table was not, and
  // took 15 us a frame, whatever its size).
  for (size_t k = 0; k < pairs[0].size(); ++k) {
    pairs[0][k] = (pairs[0][k] + pairs[1][k]) + (pairs[2][k] + pairs[3][k]);
  }
  for (int second = 0; second < kClasses; ++second) {
    const uint32_t* row = pairs[0].data() + kPairStride * second;
    uint32_t in_row = 0;
    for (int first = 0; first < kClasses; ++first) {
      counts[first] += row[first];
      in_row += row[first];
    }
    counts[second] += in_row;
  }
  return i;
}
#endif

}  // namespace

uint8_t WhitePointOf(std::span<const uint8_t> raw, int width, int height) {
  size_t n = 0;
  if (width > 0 && height > 0) {
    n = std::min(static_cast<size_t>(width) * static_cast<size_t>(height), raw.size());
  }
  std::array<uint32_t, kClasses> counts{};
  const uint8_t* p = raw.data();
  size_t i = 0;
#if defined(__SSE2__)
  i = CountPairs(p, n, counts);
#endif
  for (; i < n; i += 2) {
    if (p[i] >= kFirstCounted) ++counts[p[i] - (kFirstCounted - 1)];
  }

  int best = 200;
  uint32_t best_count = 0;
  for (int level = 200; level <= 255; ++level) {
    const uint32_t c = counts[level - (kFirstCounted - 1)];
    if (c > best_count) {
      best = level;
      best_count = c;
    }
  }
  return static_cast<uint8_t>(best >= 210 ? best : 255);
}

ContrastTables::ContrastTables() : current_(&identity_) {
  BuildStretchTable(identity_, 255);
  BuildStretchTable(stretch_, 255);
}

void ContrastTables::Select(FrameKind kind) {
  current_ = kind == FrameKind::kFullFrame ? &stretch_ : &identity_;
}

uint8_t ContrastTables::FindWhitePoint(std::span<const uint8_t> raw, int width, int height) {
  const uint8_t white = WhitePointOf(raw, width, height);
  BuildStretchTable(stretch_, white);
  return white;
}

ContrastTables& ProcessContrastTables() {
  static ContrastTables tables;
  return tables;
}

void SelectContrastTable(FrameKind kind) { ProcessContrastTables().Select(kind); }

uint8_t FindWhitePoint(std::span<const uint8_t> raw, int width, int height) {
  return ProcessContrastTables().FindWhitePoint(raw, width, height);
}

const ContrastTable& CurrentContrastTable() { return ProcessContrastTables().Current(); }

}  // namespace tarn::imaging
