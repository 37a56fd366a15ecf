#include "preview/preview_acquire.h"

#include "acquire/global_context.h"
#include "dialog/dialog_window.h"
#include "preview/dlg_scanner_preview.h"

namespace tarn::preview {

int PreviewAcquireFingerprint(int confirm_with_ok, int threshold, int timeout_ms, int* score) {
  if (score == nullptr) return kPreviewNullScore;
  // Without a display no message could tell why; the scanner is not touched.
  switch (dialog::OpenToolkit()) {
    case 0:
      break;
    case dialog::kWrongThread:
      return kPreviewWrongThread;
    default:
      return kPreviewNoDisplay;
  }
  std::unique_ptr<DlgScannerPreview> dlg = DlgScannerPreview::Create();
  if (!dlg) return kPreviewNoDialog;
  if (dlg->PrepareAcquisition() != 0) return kPreviewPrepareFailed;
  dlg->SetParameters(confirm_with_ok, threshold, timeout_ms);
  if (dlg->DoModal() < 0) return kPreviewNoDialog;  // the window could not be made
  *score = dlg->final_score();
  if (dlg->final_acquired() == 1 &&
      acquire::GlobalContext().StoreImage(dlg->display_image(), dlg->display_width(), dlg->display_height()))
    return kPreviewTaken;
  return kPreviewNoImage;
}

}  // namespace tarn::preview
