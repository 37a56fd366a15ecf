// The preview acquisition behind TARN_PreviewAcquireFingerprint: the dialog
// on the calling thread, its final image handed to the last image.
#pragma once

namespace tarn::preview {

// Results the host sees.
inline constexpr int kPreviewTaken = 0;    // final image taken, now the last image
inline constexpr int kPreviewNoImage = 1;  // ended without a final image
inline constexpr int kPreviewNullScore = -1;
inline constexpr int kPreviewPrepareFailed = -3;
inline constexpr int kPreviewNoDisplay = -4;
inline constexpr int kPreviewWrongThread = -5;
inline constexpr int kPreviewNoDialog = -99;

int PreviewAcquireFingerprint(int confirm_with_ok, int threshold, int timeout_ms, int* score);

}  // namespace tarn::preview
