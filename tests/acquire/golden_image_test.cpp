// SPDX-License-Identifier: MIT
// The whole chain on a stored raw frame: served by the virtual scanner,
// acquired silently, corrected, marked. The final image must match the
// stored reference to the bit. TARN_GOLDEN_UPDATE=1 writes the reference
// first (after a deliberate change of the correction or the mark).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tarn/tarn.h"
#include "tests/acquire/acquire_fixture.h"
#include "tests/support/environment.h"
#include "image_io/image_file.h"

namespace tarn::testing {
namespace {

const std::string kDataDir = TARN_ACQUIRE_TEST_DATA;
const std::string kRawFrame = kDataDir + "/golden_raw_seed7.png";
const std::string kReference = kDataDir + "/golden_final_seed7.png";

std::string RawFramePgm() {
  static const std::string path = [] {
    image_io::GreyImage raw;
    std::string error;
    const std::string out =
        std::string(::testing::TempDir()) + "golden_raw_" + ProcessId() + ".pgm";
    if (!image_io::ReadImage(kRawFrame, &raw, &error) || !image_io::WriteImage(out, raw, &error))
      ADD_FAILURE() << error;
    return out;
  }();
  return path;
}

class GoldenTest : public AcquireTest {
 protected:
  std::optional<vscanner::scene::SceneOptions> Scene() const override {
    vscanner::scene::SceneOptions o;
    o.seed = 7;
    o.raw_frame_file = RawFramePgm();
    return o;
  }
  void TearDown() override {
    AcquireTest::TearDown();
    std::remove(RawFramePgm().c_str());
  }
};

// The 7 x 7 neighbourhood of (x, y) in both images.
std::string Neighbourhood(const image_io::GreyImage& a, const image_io::GreyImage& b, int x, int y) {
  std::string out;
  for (const auto* img : {&a, &b}) {
    out += img == &a ? "got:\n" : "want:\n";
    for (int r = y - 3; r <= y + 3; ++r) {
      for (int c = x - 3; c <= x + 3; ++c) {
        char cell[8] = "    .";
        if (r >= 0 && c >= 0 && r < img->height && c < img->width)
          std::snprintf(cell, sizeof cell, "%5d", img->pixels[static_cast<size_t>(r) * img->width + c]);
        out += cell;
      }
      out += "\n";
    }
  }
  return out;
}

TEST_F(GoldenTest, FinalImageMatchesTheReferenceToTheBit) {
  int score = -1;
  ASSERT_EQ(TARN_SilentAcquireFingerprint(30, 30000, &score), TARN_OK);
  image_io::GreyImage got{500, 500, std::vector<uint8_t>(250000)};
  ASSERT_EQ(TARN_GetFingerprintImage(got.pixels.data(), 250000, &got.width, &got.height), TARN_OK);

  std::string error;
  if (const char* update = std::getenv("TARN_GOLDEN_UPDATE"); update && *update == '1') {
    ASSERT_TRUE(image_io::WriteImage(kReference, got, &error)) << error;
    std::printf("reference written to %s (score %d)\n", kReference.c_str(), score);
  }
  image_io::GreyImage want;
  ASSERT_TRUE(image_io::ReadImage(kReference, &want, &error)) << error;
  ASSERT_EQ(got.width, want.width);
  ASSERT_EQ(got.height, want.height);
  for (size_t i = 0; i < got.pixels.size(); ++i) {
    if (got.pixels[i] != want.pixels[i]) {
      const int x = static_cast<int>(i % 500), y = static_cast<int>(i / 500);
      FAIL() << "first difference at column " << x << ", row " << y << "\n" << Neighbourhood(got, want, x, y);
    }
  }
  EXPECT_EQ(score, 80) << "the final image's score";
}

}  // namespace
}  // namespace tarn::testing
