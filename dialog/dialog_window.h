// What a toolkit back end provides to the dialog layer: opening the toolkit
// on the calling thread, one window per running dialog, and message boxes.
// The GTK 3 back end is in dialog/gtk/.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "dialog/dialog.h"

namespace tarn::dialog {

// The window of a running dialog. It reads the dialog's caption and item
// states when told they changed, and calls Dialog::Dispatch for clicks,
// keys, timers, posted messages and close requests, and Dialog::PaintItem
// for frame controls.
class DialogWindow {
 public:
  virtual ~DialogWindow() = default;
  virtual void CaptionChanged() = 0;
  virtual void ItemChanged(size_t index) = 0;
  virtual void Invalidate() = 0;
  virtual bool StartTimer(uintptr_t id, uint32_t elapse_ms) = 0;
  virtual bool StopTimer(uintptr_t id) = 0;
  virtual void Post(const Message& message) = 0;
  virtual void Show() = 0;
  // Handles messages until Quit.
  virtual void RunModal() = 0;
  virtual void Quit() = 0;
  // False once the window has been destroyed (also by another program).
  virtual bool Alive() const = 0;
  virtual int MessageBox(std::string_view text, std::string_view caption, unsigned style) = 0;
};

// Opens the toolkit on the calling thread if it is not open yet: 0,
// kNoDisplay, or kWrongThread when another thread opened it.
int OpenToolkit();

// Null when the window cannot be created.
std::unique_ptr<DialogWindow> CreateDialogWindow(Dialog& dialog);

// A message box without owner; 0 when the toolkit cannot be opened.
int ShowUnownedMessageBox(std::string_view text, std::string_view caption, unsigned style);

}  // namespace tarn::dialog
