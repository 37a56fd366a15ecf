#include "dialog/halftone_scaler.h"

#include <algorithm>

namespace tarn::dialog {

void HalftoneScaler::Taps::Build(int src, int dst, StretchMode mode) {
  begin.assign(1, 0);
  index.clear();
  weight.clear();
  const int64_t s = src, d = dst;
  for (int64_t i = 0; i < d; ++i) {
    if (mode == StretchMode::kColorOnColor) {
      index.push_back(static_cast<int32_t>(std::min<int64_t>((2 * i + 1) * s / (2 * d), s - 1)));
      weight.push_back(65536);
    } else {
      // Destination pixel i covers [i*s, (i+1)*s) and source pixel k [k*d, (k+1)*d), in 1/d source pixels.
      const int64_t lo = i * s, hi = (i + 1) * s;
      uint32_t sum = 0;
      size_t largest = index.size();
      for (int64_t k = lo / d; k * d < hi; ++k) {
        const int64_t overlap = std::min(hi, (k + 1) * d) - std::max(lo, k * d);
        const auto w = static_cast<uint32_t>(overlap * 65536 / s);
        if (weight.size() == largest || w > weight[largest]) largest = weight.size();
        index.push_back(static_cast<int32_t>(k));
        weight.push_back(w);
        sum += w;
      }
      weight[largest] += 65536 - sum;  // the rounding goes to the biggest share
    }
    begin.push_back(static_cast<uint32_t>(index.size()));
  }
}

void HalftoneScaler::Prepare(int src_width, int src_height, int dst_width, int dst_height, StretchMode mode) {
  if (src_width == src_width_ && src_height == src_height_ && dst_width == dst_width_ &&
      dst_height == dst_height_ && mode == mode_)
    return;
  src_width_ = src_width;
  src_height_ = src_height;
  dst_width_ = dst_width;
  dst_height_ = dst_height;
  mode_ = mode;
  x_.Build(src_width, dst_width, mode);
  y_.Build(src_height, dst_height, mode);
  rows_.assign(static_cast<size_t>(src_height) * static_cast<size_t>(dst_width), 0);
}

void HalftoneScaler::Run(const uint8_t* top_row, ptrdiff_t row_step, const uint8_t (&grey)[256],
                         uint32_t* out, size_t out_stride) {
  const auto dw = static_cast<size_t>(dst_width_);
  for (int r = 0; r < src_height_; ++r) {
    const uint8_t* src = top_row + r * row_step;
    uint32_t* row = rows_.data() + static_cast<size_t>(r) * dw;
    for (size_t x = 0; x < dw; ++x) {
      uint32_t acc = 0;
      for (uint32_t t = x_.begin[x]; t < x_.begin[x + 1]; ++t) acc += grey[src[x_.index[t]]] * x_.weight[t];
      row[x] = acc;
    }
  }
  for (int y = 0; y < dst_height_; ++y) {
    uint32_t* o = out + static_cast<size_t>(y) * out_stride;
    const uint32_t t0 = y_.begin[static_cast<size_t>(y)], t1 = y_.begin[static_cast<size_t>(y) + 1];
    for (size_t x = 0; x < dw; ++x) {
      uint64_t acc = 0;
      for (uint32_t t = t0; t < t1; ++t)
        acc += uint64_t{rows_[static_cast<size_t>(y_.index[t]) * dw + x]} * y_.weight[t];
      const auto v = static_cast<uint32_t>(std::min<uint64_t>((acc + (uint64_t{1} << 31)) >> 32, 255));
      o[x] = v * 0x010101u;
    }
  }
}

}  // namespace tarn::dialog
