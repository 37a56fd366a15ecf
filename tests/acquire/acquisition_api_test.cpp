// SPDX-License-Identifier: MIT
#include "acquire/acquisition_api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <pthread.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <thread>
#include <vector>

#include "acquire/global_context.h"
#include "imaging/image_mark.h"
#include "tarn/tarn.h"
#include "tests/acquire/acquire_fixture.h"

namespace tarn::testing {
namespace {

using ::testing::ElementsAreArray;

acquire::ContextState GlobalState() { return acquire::GlobalContext().State(); }

class ApiTest : public AcquireTest {};

class FingerApiTest : public AcquireTest {
 protected:
  std::optional<vscanner::scene::SceneOptions> Scene() const override { return PressedFinger(); }
};

class NoFingerApiTest : public AcquireTest {
 protected:
  std::optional<vscanner::scene::SceneOptions> Scene() const override {
    vscanner::scene::SceneOptions o;
    o.timeline.finger = false;
    return o;
  }
};

TEST_F(ApiTest, PresenceAsAPercentage) {
  const struct {
    uint8_t presence;
    int percent;
  } cases[] = {{255, 100}, {128, 50}, {2, 0}, {3, 1}, {0, 0}};
  bool first = true;
  for (const auto& c : cases) {
    commands().With([&](vscanner::ScannerState& s) { s.presence = c.presence; });
    Mark();
    int percent = -1;
    ASSERT_EQ(TARN_DetectFingerprint(&percent), TARN_OK);
    EXPECT_EQ(percent, c.percent) << int(c.presence);
    // The first call starts the stream; then a presence query is all.
    EXPECT_THAT(NewRequests(), ElementsAreArray(first ? Seq({kOpenSequence, kStartSequence, {"presence"}})
                                                      : std::vector<std::string>{"presence"}));
    first = false;
  }
  EXPECT_EQ(GlobalState(), acquire::ContextState::kStreaming) << "the stream stays running";
}

TEST_F(ApiTest, PresenceNotReportedReadsZero) {
  commands().With([](vscanner::ScannerState& s) {
    s.presence = 200;
    s.presence_known = false;
  });
  int percent = -1;
  ASSERT_EQ(TARN_DetectFingerprint(&percent), TARN_OK);
  EXPECT_EQ(percent, 0);
}

TEST_F(ApiTest, PresenceFailureClosesTheScanner) {
  ASSERT_EQ(TARN_StartAutodetect(), TARN_OK);
  AddFault("cmd=15:status=3:count=1");
  Mark();
  int percent = -1;
  EXPECT_EQ(TARN_DetectFingerprint(&percent), TARN_E_FAILURE);
  EXPECT_THAT(NewRequests(), ElementsAreArray(Seq({{"presence"}, kStopAndClose})));
  EXPECT_EQ(GlobalState(), acquire::ContextState::kClosed);
}

TEST_F(ApiTest, StopWithoutAnythingBeforeSendsNothing) {
  EXPECT_EQ(TARN_StopScannerAcquisition(), TARN_OK);
  EXPECT_TRUE(NewRequests().empty());
  int w = -1, h = -1;
  EXPECT_EQ(TARN_GetFingerprintImage(nullptr, 0, &w, &h), TARN_E_NO_IMAGE);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
}

TEST_F(ApiTest, APreviewsFinalImageBecomesTheLastImage) {
  acquire::AcquisitionContext& global = acquire::GlobalContext();
  std::vector<uint8_t> image(250000);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
  EXPECT_FALSE(global.StoreImage(image.data(), 1001, 1000)) << "more than the output buffer holds";
  EXPECT_FALSE(global.StoreImage(image.data(), 0, 500));
  EXPECT_FALSE(global.StoreImage(nullptr, 500, 500));
  EXPECT_TRUE(LastImage().empty());
  ASSERT_TRUE(global.StoreImage(image.data(), 500, 500));
  EXPECT_EQ(LastImage(), image);
  EXPECT_TRUE(NewRequests().empty());
}

TEST_F(ApiTest, StartAutodetectFailureIsFailure) {
  AddFault("cmd=6:status=3:count=1");
  EXPECT_EQ(TARN_StartAutodetect(), TARN_E_FAILURE);
  EXPECT_EQ(TARN_StartAutodetect(), TARN_OK) << "the next call reopens";
}

TEST_F(ApiTest, CapsDuringAStreamEndItAndPresenceRestartsIt) {
  ASSERT_EQ(TARN_StartAutodetect(), TARN_OK);
  Mark();
  int a = 0, b = 0, c = 0;
  ASSERT_EQ(TARN_DetectScannerCaps(&a, &b, &c), TARN_OK);
  EXPECT_EQ(a, 500);
  EXPECT_EQ(b, 500);
  EXPECT_EQ(c, 500);
  EXPECT_THAT(NewRequests(), ElementsAreArray(Seq({{"identity", "identity"}, kShutDownStreaming})));
  EXPECT_EQ(GlobalState(), acquire::ContextState::kClosed);
  Mark();
  int percent = 0;
  ASSERT_EQ(TARN_DetectFingerprint(&percent), TARN_OK);
  EXPECT_THAT(NewRequests(), ElementsAreArray(Seq({kOpenSequence, kStartSequence, {"presence"}})));
}

TEST_F(ApiTest, CapsFailureWritesZeros) {
  AddFault("cmd=1:status=3:count=1");
  int a = 7, b = 7, c = 7;
  EXPECT_EQ(TARN_DetectScannerCaps(&a, &b, &c), TARN_E_PROBE);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(c, 0);
}

TEST_F(FingerApiTest, SilentAcquisitionAcceptsAFingerAndKeepsTheMarkedImage) {
  int score = -1;
  ASSERT_EQ(TARN_SilentAcquireFingerprint(30, 30000, &score), TARN_OK);
  EXPECT_GT(score, 0);
  const auto sent = NewRequests();
  // Open, start, frames until one passes, the single image, stop and close.
  ASSERT_GE(sent.size(), 17u);
  EXPECT_THAT(std::vector<std::string>(sent.begin(), sent.begin() + 10),
              ElementsAreArray(Seq({kOpenSequence, kStartSequence})));
  // The lit finger's frame status has the single image taken one step finer.
  EXPECT_THAT(std::vector<std::string>(sent.end() - 10, sent.end()),
              ElementsAreArray(Seq(
                  {{"format=1", "quality=80", "challenge", "single+auth", "image", "quality=70", "format=2"},
                   kStopAndClose})));
  EXPECT_EQ(GlobalState(), acquire::ContextState::kClosed);

  const std::vector<uint8_t> image = LastImage();
  ASSERT_EQ(image.size(), 250000u);
  EXPECT_TRUE(imaging::CarriesMark(image, 500, 500));
}

TEST_F(FingerApiTest, LastImageCapacityRules) {
  int score = 0;
  ASSERT_EQ(TARN_SilentAcquireFingerprint(30, 30000, &score), TARN_OK);
  std::vector<uint8_t> buffer(250000, 0xEE);
  const struct {
    bool with_buffer;
    int capacity;
    int result;
    bool copied;
  } cases[] = {
      {false, 0, TARN_OK, false},         {false, 250000, TARN_OK, false},  // a size query
      {true, 0, TARN_OK, false},          {true, 249999, TARN_E_NO_IMAGE, false},
      {true, -5, TARN_E_NO_IMAGE, false}, {true, 250000, TARN_OK, true},
  };
  for (const auto& c : cases) {
    std::fill(buffer.begin(), buffer.end(), uint8_t{0xEE});
    int w = 0, h = 0;
    EXPECT_EQ(TARN_GetFingerprintImage(c.with_buffer ? buffer.data() : nullptr, c.capacity, &w, &h), c.result)
        << c.capacity;
    EXPECT_EQ(w, 500) << c.capacity;
    EXPECT_EQ(h, 500) << c.capacity;
    const bool untouched = std::all_of(buffer.begin(), buffer.end(), [](uint8_t v) { return v == 0xEE; });
    EXPECT_EQ(!untouched, c.copied) << c.capacity;
  }
  const uint8_t* kept = acquire::GlobalContext().output();
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), kept));
}

TEST_F(FingerApiTest, ThresholdZeroAcceptsTheFirstFrame) {
  int score = -1;
  ASSERT_EQ(TARN_SilentAcquireFingerprint(0, 30000, &score), TARN_OK);
  // The dropped first frame, one preview frame, the single image.
  EXPECT_EQ(Count(NewRequests(), "image"), 3u);
}

TEST_F(FingerApiTest, Threshold101WaitsForTheGraceTimeThenAcceptsAboveHalf) {
  DrivenClock& clock = UseDrivenClock();
  clock.step = 40;  // every clock read moves time on
  const uint32_t begin = clock.now;
  int score = -1;
  ASSERT_EQ(TARN_SilentAcquireFingerprint(101, 30000, &score), TARN_OK);
  EXPECT_GT(score, 0);
  EXPECT_GT(clock.now - begin, 3000u) << "nothing passes 101 before the grace time ends";
  EXPECT_GT(Count(NewRequests(), "image"), 10u);
}

TEST_F(NoFingerApiTest, TimeLimitKeepsTheLastPreviewFrame) {
  DrivenClock& clock = UseDrivenClock();
  clock.step = 5;
  int score = -1;
  EXPECT_EQ(TARN_SilentAcquireFingerprint(30, 1000, &score), TARN_TIME_UP);
  EXPECT_EQ(score, 0);
  const auto sent = NewRequests();
  EXPECT_EQ(Count(sent, "single+auth"), 0u);
  EXPECT_THAT(std::vector<std::string>(sent.end() - 3, sent.end()), ElementsAreArray(kStopAndClose));
  EXPECT_EQ(GlobalState(), acquire::ContextState::kClosed);
  EXPECT_EQ(LastImage().size(), 250000u) << "the last preview frame is the last image";
}

TEST_F(NoFingerApiTest, NegativeTimeLimitIsReadUnsigned) {
  // -1 is 4,294,967,295 ms, some 49 days: an hour and more of frames without
  // a finger do not end the loop; here the scanner's failure at the 60th
  // image does.
  DrivenClock& clock = UseDrivenClock();
  clock.step = 60000;  // a minute per clock read
  AddFault("cmd=16:status=3:skip=60");
  const uint32_t begin = clock.now;
  int score = -1;
  EXPECT_EQ(TARN_SilentAcquireFingerprint(30, -1, &score), TARN_E_FAILURE);
  EXPECT_GE(clock.now - begin, 3000000u) << "more than 50 minutes of frames";
}

TEST_F(FingerApiTest, FailedOpenLeavesNoLastImage) {
  int score = 0;
  ASSERT_EQ(TARN_SilentAcquireFingerprint(30, 30000, &score), TARN_OK);
  ASSERT_EQ(LastImage().size(), 250000u);
  AddFault("cmd=9:status=3:count=1");
  EXPECT_EQ(TARN_SilentAcquireFingerprint(30, 30000, &score), TARN_E_FAILURE);
  int w = -1, h = -1;
  EXPECT_EQ(TARN_GetFingerprintImage(nullptr, 0, &w, &h), TARN_E_NO_IMAGE);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
}

TEST_F(FingerApiTest, FailedFinalImageIsFailureAndCloses) {
  AddFault("cmd=13:status=3:count=1");
  int score = 0;
  EXPECT_EQ(TARN_SilentAcquireFingerprint(30, 30000, &score), TARN_E_FAILURE);
  EXPECT_EQ(GlobalState(), acquire::ContextState::kClosed);
  // The scanner reopens for the next call.
  EXPECT_EQ(TARN_SilentAcquireFingerprint(30, 30000, &score), TARN_OK);
}

TEST_F(FingerApiTest, CallsFromTwoThreadsRunOneAfterTheOther) {
  // Outside the contract, but answered: each call runs whole, so no thread
  // uses a scanner the other has closed, nor reads the last image while the
  // other replaces it.
  std::atomic<int> bad_results{0};
  std::atomic<int> images{0};
  std::thread acquirer([&] {
    for (int i = 0; i < 3; ++i) {
      int score = 0, percent = 0;
      if (TARN_SilentAcquireFingerprint(0, 30000, &score) != TARN_OK) ++bad_results;
      if (TARN_DetectFingerprint(&percent) != TARN_OK) ++bad_results;
      TARN_StopScannerAcquisition();
    }
  });
  std::vector<uint8_t> image(250000);
  for (int i = 0; i < 12; ++i) {
    int percent = 0, w = 0, h = 0;
    if (TARN_DetectFingerprint(&percent) != TARN_OK) ++bad_results;
    const int got = TARN_GetFingerprintImage(image.data(), static_cast<int>(image.size()), &w, &h);
    if (got == TARN_OK) {
      ++images;
      EXPECT_EQ(w, 500);
      EXPECT_EQ(h, 500);
    } else if (got != TARN_E_NO_IMAGE) {
      ++bad_results;
    }
    TARN_StopScannerAcquisition();
  }
  acquirer.join();
  EXPECT_EQ(bad_results, 0);
  EXPECT_EQ(GlobalState(), acquire::ContextState::kClosed);
}

TEST_F(FingerApiTest, NullOutputsAreNotWritten) {
  EXPECT_EQ(TARN_SilentAcquireFingerprint(30, 30000, nullptr), TARN_OK);
  EXPECT_EQ(TARN_GetFingerprintImage(nullptr, 0, nullptr, nullptr), TARN_OK);
  EXPECT_EQ(TARN_DetectFingerprint(nullptr), TARN_OK);
  EXPECT_EQ(TARN_DetectScannerCaps(nullptr, nullptr, nullptr), TARN_OK);
}

// Waits until the virtual scanner has sent `frames` images since the mark.
size_t AwaitImages(const std::function<std::vector<std::string>()>& new_requests, size_t frames) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  size_t images = 0;
  while ((images = Count(new_requests(), "image")) < frames && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return images;
}

#if !defined(_WIN32)
void CancelFromTheHandler(int) { TARN_CancelAcquisition(); }
#endif

// Without a finger nothing but the cancel ends the call before its hour.
TEST_F(NoFingerApiTest, CancelEndsTheAcquisitionAfterTheFrameUnderWay) {
  const struct {
    const char* name;
    std::function<void(std::thread&)> cancel;
  } cases[] = {
      {"another thread", [](std::thread&) { TARN_CancelAcquisition(); }},
  // Windows sends no signals to a thread.
#if !defined(_WIN32)
      {"a signal handler on the acquiring thread",
       [](std::thread& acquirer) { ASSERT_EQ(pthread_kill(acquirer.native_handle(), SIGUSR2), 0); }},
#endif
  };
#if !defined(_WIN32)
  struct sigaction action = {}, previous = {};
  action.sa_handler = CancelFromTheHandler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR2, &action, &previous), 0);
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mark();
    int result = 0, score = -1;
    std::thread acquirer([&] { result = TARN_SilentAcquireFingerprint(30, 3600000, &score); });
    const size_t images = AwaitImages([this] { return NewRequests(); }, 3);
    ASSERT_GE(images, 3u);
    c.cancel(acquirer);
    acquirer.join();
    EXPECT_EQ(result, TARN_CANCELLED);
    EXPECT_EQ(score, 0) << "the last frame's score";
    const auto sent = NewRequests();
    EXPECT_LE(Count(sent, "image"), images + 1) << "the frame under way, no other";
    EXPECT_EQ(Count(sent, "single+auth"), 0u);
    ASSERT_GE(sent.size(), kStopAndClose.size());
    EXPECT_THAT(std::vector<std::string>(sent.end() - 3, sent.end()), ElementsAreArray(kStopAndClose))
        << "light off, standby, closed";
    EXPECT_EQ(GlobalState(), acquire::ContextState::kClosed);
    EXPECT_EQ(LastImage().size(), 250000u) << "the last preview frame is the last image";
  }
#if !defined(_WIN32)
  sigaction(SIGUSR2, &previous, nullptr);
#endif
}

TEST_F(FingerApiTest, ACancelWhileNothingAcquiresIsDropped) {
  TARN_CancelAcquisition();
  int score = 0;
  EXPECT_EQ(TARN_SilentAcquireFingerprint(30, 30000, &score), TARN_OK);
}

}  // namespace
}  // namespace tarn::testing
