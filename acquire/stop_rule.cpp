#include "acquire/stop_rule.h"

#include "platform/platform.h"

namespace tarn::acquire {

uint32_t StopGraceMs(uint32_t timeout_ms) {
  uint32_t grace = timeout_ms / 10;
  if (grace < 200) grace = 200;
  if (grace > 3000) grace = 3000;
  return grace;
}

int EffectiveThreshold(int threshold, uint32_t timeout_ms, uint32_t elapsed_ms) {
  const uint32_t grace = StopGraceMs(timeout_ms);
  if (elapsed_ms <= grace || elapsed_ms >= timeout_ms) return threshold;
  // elapsed lies strictly between grace and the limit, so the divisor is
  // positive and the quotient stays below the threshold. The product is
  // formed in 64 bits: in 32 bits a limit of hours times a threshold of 100
  // would wrap and let an empty frame pass.
  const uint64_t decayed =
      uint64_t{timeout_ms - elapsed_ms} * static_cast<uint32_t>(threshold) / (timeout_ms - grace);
  int t = static_cast<int>(static_cast<uint32_t>(decayed));
  if (threshold < 0) return threshold;  // nothing to decay below an "accept anything" threshold
  if (t < threshold / 2) t = threshold / 2;
  return t;
}

StopDecision StopRule(int threshold, int a, int b, int timeout_ms, uint32_t start) {
  const uint32_t limit = static_cast<uint32_t>(timeout_ms);
  const uint32_t elapsed = platform::TickCount() - start;
  if (elapsed > StopGraceMs(limit) && elapsed >= limit) return StopDecision::kTimeUp;
  const int t = EffectiveThreshold(threshold, limit, elapsed);
  return (a > t && b > t) ? StopDecision::kAccept : StopDecision::kGoOn;
}

}  // namespace tarn::acquire
