#include "acquire/acquisition_api.h"

#include <cstring>

#include "acquire/stop_rule.h"
#include "platform/platform.h"

namespace tarn::acquire {
namespace {

void Put(int* out, int value) {
  if (out != nullptr) *out = value;
}

// Ends every silent call: the stream stopped and the scanner closed.
void Release(AcquisitionContext& ctx) {
  if (ctx.link() != nullptr && ctx.link()->streaming()) (void)ctx.link()->StopLink();
  ctx.ReleaseScanner();
}

}  // namespace

int DetectScannerCaps(AcquisitionContext& ctx, int* caps_1, int* caps_2, int* caps_3) {
  int a = 0, b = 0, c = 0;
  if (ctx.ProbeScanner(&a, &b, &c) != 0) {
    Put(caps_1, 0);
    Put(caps_2, 0);
    Put(caps_3, 0);
    return kResultProbeFailed;
  }
  Put(caps_1, a);
  Put(caps_2, b);
  Put(caps_3, c);
  return kResultOk;
}

int StartAutodetect(AcquisitionContext& ctx) {
  return ctx.StartStreaming() == 0 ? kResultOk : kResultFailure;
}

int DetectFingerprint(AcquisitionContext& ctx, int* presence_percent) {
  if (ctx.link() == nullptr || !ctx.link()->streaming()) {
    if (ctx.StartStreaming() != 0) return kResultFailure;
  }
  ScannerLink& link = *ctx.link();
  uint8_t presence = 0;
  const int code = static_cast<int>(TARNUSB_GetPresence(link.device(), &presence));
  if (code != 0) {
    link.ShutDownLink(code);
    return kResultFailure;
  }
  Put(presence_percent, PresencePercent(presence));
  return kResultOk;
}

int SilentAcquireFingerprint(AcquisitionContext& ctx, int threshold, int timeout_ms, int* score) {
  // The limit is read as unsigned: -1 would wait some 49 days for a finger.
  // A negative limit counts as 0, which ends the loop with the grace time.
  if (timeout_ms < 0) timeout_ms = 0;
  // A flag, not start == 0, marks "no frame yet": the tick counter may read 0.
  bool started = false;
  uint32_t start = 0;
  int result = kResultFailure;
  for (;;) {
    int coverage = 0, frame_score = 0;
    if (ctx.AcquirePreviewFrame(&coverage, &frame_score) != 0) {
      result = kResultFailure;
      break;
    }
    if (!started) {
      start = platform::TickCount();
      started = true;
    }
    Put(score, frame_score);
    const StopDecision decision = StopRule(threshold, coverage, frame_score, timeout_ms, start);
    if (decision == StopDecision::kGoOn) continue;
    if (decision == StopDecision::kTimeUp) {
      result = kResultTimeUp;
      break;
    }
    int final_score = 0;
    if (ctx.AcquireFinalImage(&final_score) != 0) {
      result = kResultFailure;
    } else {
      Put(score, final_score);
      result = kResultOk;
    }
    break;
  }
  Release(ctx);
  return result;
}

int StopScannerAcquisition(AcquisitionContext& ctx) {
  Release(ctx);
  return kResultOk;
}

int GetFingerprintImage(const AcquisitionContext& ctx, uint8_t* buffer, int capacity, int* width,
                        int* height) {
  const int w = ctx.output_width();
  const int h = ctx.output_height();
  if (ctx.output() == nullptr || w == 0 || h == 0) {
    Put(width, 0);
    Put(height, 0);
    return kResultNoImage;
  }
  Put(width, w);
  Put(height, h);
  if (buffer == nullptr || capacity == 0) return kResultOk;
  if (capacity < w * h) return kResultNoImage;
  std::memcpy(buffer, ctx.output(), static_cast<size_t>(w) * static_cast<size_t>(h));
  return kResultOk;
}

}  // namespace tarn::acquire
