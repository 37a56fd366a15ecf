// SPDX-License-Identifier: MIT
#include "imaging/contrast_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "tests/imaging/image_compare.h"
#include "tests/imaging/warp_reference.h"

namespace tarn::imaging {
namespace {

struct StretchCase {
  int white;
  int index;
  float want;
  float tolerance;  // 0: exact
};

TEST(BuildStretchTableTest, EntriesAreAccumulated) {
  const StretchCase cases[] = {
      {240, 1, 1.0625f, 0},        {240, 100, 106.25f, 0},        {240, 200, 212.5f, 0},
      {240, 239, 253.9375f, 0},    {240, 240, 255.0f, 0},         {240, 255, 255.0f, 0},
      {210, 1, 1.2142857f, 1e-7f}, {210, 100, 121.42864f, 2e-5f}, {210, 210, 254.99939f, 2e-5f},
      {210, 211, 255.0f, 0},       {210, 255, 255.0f, 0},         {255, 0, 0.0f, 0},
      {255, 137, 137.0f, 0},       {255, 255, 255.0f, 0},
  };
  for (const StretchCase& c : cases) {
    ContrastTable t;
    BuildStretchTable(t, static_cast<uint8_t>(c.white));
    if (c.tolerance == 0) {
      EXPECT_EQ(t[c.index], c.want) << "white " << c.white << ", entry " << c.index;
    } else {
      EXPECT_NEAR(t[c.index], c.want, c.tolerance) << "white " << c.white << ", entry " << c.index;
    }
  }
  // 210 shows the accumulation: i * step would give 121.42857 and 255.0.
  ContrastTable t;
  BuildStretchTable(t, 210);
  const float step = 255.0f / 210.0f;
  EXPECT_NE(t[100], 100.0f * step);
  EXPECT_LT(t[210], 255.0f);
}

TEST(BuildStretchTableTest, MatchesReferenceForEveryWhitePoint) {
  for (int w = 0; w < 256; ++w) {
    ContrastTable previous;
    for (int i = 0; i < 256; ++i) previous[i] = -1.0f - i;  // marks "unchanged"
    ContrastTable t = previous;
    BuildStretchTable(t, static_cast<uint8_t>(w));
    const ContrastTable want = reference::Stretch(previous, w);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], want[i]) << "white " << w << ", entry " << i;
  }
}

struct WhitePointCase {
  const char* name;
  int width;
  int height;
  std::vector<uint8_t> bytes;
  int want;
};

TEST(WhitePointTest, Cases) {
  const WhitePointCase cases[] = {
      {"peak at 240", 4, 2, {240, 0, 240, 0, 240, 0, 100, 0}, 240},
      {"peak at 210 is used", 2, 2, {210, 0, 210, 0}, 210},
      {"peak at 209 gives no stretch", 4, 1, {209, 9, 209, 9}, 255},
      {"nothing in 200 ... 255", 4, 1, {10, 20, 199, 40}, 255},
      {"tie goes to the lower level", 4, 2, {230, 0, 220, 0, 230, 0, 220, 0}, 220},
      {"even width counts even columns", 4, 2, {250, 230, 250, 230, 250, 230, 250, 230}, 250},
      {"odd width alternates across rows", 3, 2, {240, 250, 0, 250, 240, 250}, 240},
      {"empty frame", 0, 0, {}, 255},
      {"negative size", -4, 2, {250, 250}, 255},
  };
  for (const WhitePointCase& c : cases) {
    EXPECT_EQ(WhitePointOf(c.bytes, c.width, c.height), c.want) << c.name;
  }
}

TEST(WhitePointTest, ReadsNoMoreThanTheSpan) {
  const std::vector<uint8_t> bytes = {230, 0, 230, 0, 250, 0, 250, 0, 250, 0};
  // The frame claims 10 bytes; only the first 4 are there.
  EXPECT_EQ(WhitePointOf(std::span(bytes).first(4), 5, 2), 230);
}

TEST(WhitePointTest, EveryCountedByteDecides) {
  // Levels 220 and 250 three times each; one more of either, at any counted
  // byte of two 32-byte blocks and a shorter tail, decides the white point,
  // and a lone 230 leaves the tie to the lower level.
  constexpr int kWidth = 84;
  const std::vector<int> taken = {4, 22, 70, 10, 46, 82};
  for (int at = 0; at < kWidth; at += 2) {
    if (std::find(taken.begin(), taken.end(), at) != taken.end()) continue;
    for (const int extra : {220, 250, 230}) {
      std::vector<uint8_t> frame(kWidth, 255);  // odd bytes do not count
      for (int i = 0; i < kWidth; i += 2) frame[i] = 7;
      for (size_t k = 0; k < taken.size(); ++k) frame[taken[k]] = k < 3 ? 220 : 250;
      frame[at] = static_cast<uint8_t>(extra);
      EXPECT_EQ(WhitePointOf(frame, kWidth, 1), extra == 230 ? 220 : extra)
          << "byte " << at << ", level " << extra;
    }
  }
}

TEST(WhitePointTest, MatchesReferenceOnRandomFrames) {
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    const int w = std::uniform_int_distribution<int>(1, 300)(rng);
    const int h = std::uniform_int_distribution<int>(1, 200)(rng);
    const int peak = std::uniform_int_distribution<int>(190, 255)(rng);
    const auto frame = testing::RandomFrame(rng, w, h, peak, round % 3 == 0 ? 0.0 : 0.02);
    EXPECT_EQ(WhitePointOf(frame, w, h), reference::WhitePoint(frame.data(), w, h)) << w << " x " << h;
  }
}

TEST(ContrastTablesTest, SelectionAndStretch) {
  ContrastTables tables;
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(tables.Identity()[i], float(i));
    ASSERT_EQ(tables.Stretch()[i], float(i));
  }
  EXPECT_FALSE(tables.StretchSelected());

  const std::vector<uint8_t> frame = {240, 7, 240, 7, 240, 7};
  EXPECT_EQ(tables.FindWhitePoint(frame, 3, 2), 240);
  EXPECT_EQ(tables.Stretch()[100], 106.25f);
  tables.Select(FullFrame);
  EXPECT_TRUE(tables.StretchSelected());
  EXPECT_EQ(tables.Current()[200], 212.5f);
  tables.Select(PreviewFrame);
  EXPECT_EQ(&tables.Current(), &tables.Identity());

  // A frame without a usable white point turns the stretch back into the identity.
  const std::vector<uint8_t> dark = {209, 209, 209, 209};
  EXPECT_EQ(tables.FindWhitePoint(dark, 2, 2), 255);
  EXPECT_EQ(tables.Stretch()[100], 100.0f);
}

}  // namespace
}  // namespace tarn::imaging
