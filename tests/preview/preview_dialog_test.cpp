// SPDX-License-Identifier: MIT
// The preview dialog end to end: TARN_PreviewAcquireFingerprint shows the
// real window (GTK on the test's X server, Win32 on wine's desktop) over the
// virtual scanner, and the tests act as the toolkit would, posting commands
// and closes from the window's own loop, and watch each tick through the
// dialog layer's observer. The cases tied to X stand at the end, Linux only.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "acquire/global_context.h"
#include "dialog/dialog.h"
#include "dialog/dialog_window.h"
#include "dialog/window_testing.h"
#include "preview/dlg_scanner_preview.h"
#include "preview/preview_resources.h"
#include "tarn/tarn.h"
#include "tests/acquire/acquire_fixture.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/environment.h"

#if defined(_WIN32)
#include "dialog/win32/win32_dialog_window.h"
// After windows.h.
#include <shlobj.h>
#else
#include "tests/preview/x_display.h"
#endif

namespace tarn::testing {
namespace {

namespace fs = std::filesystem;
using dialog::IDCANCEL;
using dialog::IDOK;
using preview::DlgScannerPreview;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;

struct TickRecord {
  int red_shown;
  int streaming_mode;
  int final_acquired;
  int score;  // from the quality text
  bool ok_enabled;
  std::string ok_text;
  int progress;
};

// Watches the running dialog: a record per tick, the message boxes, and
// whatever the test wants done after a tick or when a box is up.
class Script : public dialog::ModalObserver {
 public:
  std::function<void(DlgScannerPreview&, size_t tick)> on_tick;
  std::function<void(const dialog::MessageBoxRecord&)> on_box;
  std::function<void(DlgScannerPreview&)> on_shown;
  std::vector<TickRecord> ticks;
  std::vector<dialog::MessageBoxRecord> boxes;
  std::vector<uint8_t> final_image;
  int shown = 0;
  size_t max_ticks = 2000;  // a test that forgets to end the dialog still ends

  void Shown(dialog::Dialog& d) override {
    ++shown;
    if (on_shown) on_shown(static_cast<DlgScannerPreview&>(d));
  }
  void Handled(dialog::Dialog& d, const dialog::Message& m) override {
    auto& p = static_cast<DlgScannerPreview&>(d);
    if (p.final_acquired() && final_image.empty())
      final_image.assign(p.display_image(), p.display_image() + p.display_width() * p.display_height());
    if (m.kind != dialog::MessageKind::kTimer) return;
    const dialog::ItemState* bar = p.Item(preview::IDC_PROGRESS);
    ticks.push_back({p.red_shown(), p.streaming_mode(), p.final_acquired(),
                     std::atoi(p.quality_text().c_str()), p.IsDlgItemEnabled(IDOK), p.GetDlgItemText(IDOK),
                     bar ? bar->pos : -1});
    if (on_tick) on_tick(p, ticks.size());
    if (ticks.size() >= max_ticks && !p.ending()) p.PostCommand(IDCANCEL);
  }
  void MessageBoxShown(const dialog::MessageBoxRecord& r) override {
    boxes.push_back(r);
    if (on_box) {
      on_box(r);
    } else {
      dialog::EndMessageBox();
    }
  }
};

std::vector<uint8_t> StorePattern() {
  std::vector<uint8_t> image(250000);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + 5);
  EXPECT_TRUE(acquire::GlobalContext().StoreImage(image.data(), 500, 500));
  return image;
}

// The language file: on Windows in the machine's common application-data
// folder (the test prefix's own), elsewhere in a folder of the test's own.
class LanguageFolder {
 public:
  LanguageFolder() {
#if defined(_WIN32)
    char folder[MAX_PATH];
    EXPECT_TRUE(
        SUCCEEDED(SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder)));
    dir_ = fs::path(folder) / "Cormantix";
#else
    dir_ = fs::temp_directory_path() / ("tarn-preview-" + ProcessId());
    SetEnv("TARN_COMMON_APPDATA", dir_.c_str());
    dir_ /= "Cormantix";
#endif
    fs::create_directories(dir_);
  }
  ~LanguageFolder() {
#if defined(_WIN32)
    fs::remove_all(dir_);
#else
    UnsetEnv("TARN_COMMON_APPDATA");
    fs::remove_all(dir_.parent_path());
#endif
  }
  void Write(std::optional<uint8_t> first_byte) {
    const fs::path file = dir_ / "Language";
    fs::remove(file);
    if (first_byte) std::ofstream(file, std::ios::binary).put(static_cast<char>(*first_byte));
  }

 private:
  fs::path dir_;
};

#if defined(_WIN32)
// wine's desktop (or its null graphics driver) is there for every test.
#define REQUIRE_DISPLAY() \
  do {                    \
  } while (0)

// A key pressed in the dialog, as the keyboard would send it to the focus.
int PressKey(const DlgScannerPreview& d, const std::string& key) {
  const WPARAM vk = key == "Return" ? VK_RETURN : VK_ESCAPE;
  HWND focus = GetFocus();
  return PostMessageW(focus ? focus : dialog::win32::WindowOf(d)->hwnd(), WM_KEYDOWN, vk, 0) ? 0 : -1;
}
#else
// The display first (skipped only when no X server can be had), then the scanner.
#define REQUIRE_DISPLAY()           \
  do {                              \
    std::string why;                \
    switch (EnsureXDisplay(&why)) { \
      case XDisplay::kReady:        \
        break;                      \
      case XDisplay::kNoServer:     \
        GTEST_SKIP() << why;        \
      case XDisplay::kBroken:       \
        FAIL() << why;              \
    }                               \
  } while (0)

// A key pressed in the dialog through the X server; 0 when it was sent.
int PressKey(const DlgScannerPreview& d, const std::string& key) {
  return RunXClient("xdotool windowfocus --sync " + std::to_string(dialog::testing::NativeWindowId(d)) +
                    " key " + key);
}
#endif

class PreviewTest : public AcquireTest {
 protected:
  std::optional<vscanner::scene::SceneOptions> Scene() const override { return PressedFinger(); }
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AcquireTest::SetUp());
    REQUIRE_DISPLAY();
    // The host's locale, set apart from what the environment would give.
    SetEnv("LC_ALL", "C");
    host_locale_ = std::setlocale(LC_ALL, "C.UTF-8") != nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenToolkit());
    language_.emplace();  // no file: English
    dialog::SetModalObserver(&script_);
  }
  void TearDown() override {
    dialog::SetModalObserver(nullptr);
    language_.reset();
    AcquireTest::TearDown();
  }
  int Run(int confirm_with_ok, int threshold, int timeout_ms, int* score) {
    return TARN_PreviewAcquireFingerprint(nullptr, confirm_with_ok, threshold, timeout_ms, score);
  }

  // A fresh Xvfb, with many others starting beside it, may refuse the
  // toolkit's first connection for a moment; the toolkit may try again.
  void OpenToolkit() {
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (dialog::OpenToolkit() == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const char* display = std::getenv("DISPLAY");
    FAIL() << "the toolkit cannot open " << (display ? display : "a display");
  }

  Script script_;
  std::optional<LanguageFolder> language_;
  bool host_locale_ = false;
};

TEST_F(PreviewTest, CancelAndCloseEndWithoutAnImage) {
  const struct {
    const char* name;
    std::function<void(DlgScannerPreview&)> act;
  } cases[] = {
      {"Cancel", [](DlgScannerPreview& d) { d.PostCommand(IDCANCEL); }},
      {"close", [](DlgScannerPreview& d) { d.PostClose(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> before = StorePattern();
    script_.ticks.clear();
    script_.on_tick = [&](DlgScannerPreview& d, size_t tick) {
      if (tick == 3) c.act(d);
    };
    Mark();
    int score = -5;
    EXPECT_EQ(Run(1, 30, 30000, &score), TARN_NO_FINAL_IMAGE);
    EXPECT_EQ(score, 0);
    EXPECT_EQ(script_.ticks.size(), 3u) << "the posted command comes before the next tick";
    EXPECT_EQ(LastImage(), before) << "the last image is untouched";
    const auto sent = NewRequests();
    EXPECT_EQ(Count(sent, "single+auth"), 0u);
    ASSERT_GE(sent.size(), kStopAndClose.size());
    EXPECT_THAT(std::vector<std::string>(sent.end() - 3, sent.end()), ElementsAreArray(kStopAndClose))
        << "the stream stopped and the scanner closed";
  }
  EXPECT_TRUE(script_.boxes.empty());
  if (host_locale_) {
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C.UTF-8") << "the toolkit left the locale alone";
  }
}

TEST_F(PreviewTest, TheHostsCancelEndsBeforeAnotherFrame) {
  const std::vector<uint8_t> before = StorePattern();
  size_t images_at_cancel = 0;
  script_.on_tick = [&](DlgScannerPreview&, size_t tick) {
    if (tick != 3) return;
    images_at_cancel = Count(NewRequests(), "image");
    std::thread([] { TARN_CancelAcquisition(); }).join();
  };
  Mark();
  int score = -5;
  EXPECT_EQ(Run(1, 30, 30000, &score), TARN_CANCELLED);
  EXPECT_EQ(score, 0);
  EXPECT_EQ(script_.ticks.size(), 4u) << "the next tick ends the dialog";
  EXPECT_EQ(LastImage(), before) << "the last image is untouched";
  const auto sent = NewRequests();
  EXPECT_EQ(Count(sent, "image"), images_at_cancel) << "no frame after the cancel";
  EXPECT_EQ(Count(sent, "single+auth"), 0u);
  ASSERT_GE(sent.size(), kStopAndClose.size());
  EXPECT_THAT(std::vector<std::string>(sent.end() - 3, sent.end()), ElementsAreArray(kStopAndClose))
      << "the stream stopped and the scanner closed";
  EXPECT_TRUE(script_.boxes.empty());
}

TEST_F(PreviewTest, EnterAndEscapeFromTheKeyboard) {
  const struct {
    const char* key;
    int result;
  } cases[] = {{"Escape", TARN_NO_FINAL_IMAGE}, {"Return", TARN_OK}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    script_.ticks.clear();
    script_.on_tick = [&](DlgScannerPreview& d, size_t tick) {
      if (tick != 3) return;
      dialog::testing::RunLater(0, [&d, key = std::string(c.key)] { EXPECT_EQ(PressKey(d, key), 0); });
    };
    int score = -5;
    EXPECT_EQ(Run(1, 30, 30000, &score), c.result);
    EXPECT_EQ(score > 0, c.result == TARN_OK) << score;
  }
}

#if defined(_WIN32)
// Every Windows thread has a message queue of its own: another thread shows
// a dialog of its own over the scanner.
TEST_F(PreviewTest, AnotherThreadRunsADialogOfItsOwn) {
  script_.on_tick = [](DlgScannerPreview& d, size_t) { d.PostCommand(IDCANCEL); };
  int score = -5;
  ASSERT_EQ(Run(1, 30, 30000, &score), TARN_NO_FINAL_IMAGE);
  Mark();
  int result = 0;
  score = -5;
  std::thread([&] { result = Run(1, 30, 30000, &score); }).join();
  EXPECT_EQ(result, TARN_NO_FINAL_IMAGE);
  EXPECT_EQ(score, 0);
  EXPECT_EQ(script_.shown, 2);
  const auto sent = NewRequests();
  ASSERT_GE(sent.size(), kStopAndClose.size());
  EXPECT_THAT(std::vector<std::string>(sent.end() - 3, sent.end()), ElementsAreArray(kStopAndClose));
}
#else
// GTK runs on the one thread that opened it.
TEST_F(PreviewTest, AnotherThreadIsRefused) {
  script_.on_tick = [](DlgScannerPreview& d, size_t) { d.PostCommand(IDCANCEL); };
  int score = -5;
  ASSERT_EQ(Run(1, 30, 30000, &score), TARN_NO_FINAL_IMAGE) << "this thread opens the toolkit";
  Mark();
  int result = 0;
  score = -5;
  std::thread([&] { result = Run(1, 30, 30000, &score); }).join();
  EXPECT_EQ(result, TARN_E_WRONG_THREAD);
  EXPECT_EQ(score, -5);
  EXPECT_TRUE(NewRequests().empty()) << "the scanner is not touched";
}
#endif

TEST_F(PreviewTest, NullScoreShowsNothing) {
  EXPECT_EQ(Run(1, 30, 30000, nullptr), TARN_E_NULL_SCORE);
  EXPECT_EQ(script_.shown, 0);
  EXPECT_TRUE(script_.boxes.empty());
  EXPECT_TRUE(NewRequests().empty());
}

TEST_F(PreviewTest, TimeLimitZeroEndsAtTheFirstTick) {
  const std::vector<uint8_t> before = StorePattern();
  int score = -5;
  EXPECT_EQ(Run(0, 30, 0, &score), TARN_NO_FINAL_IMAGE);
  EXPECT_EQ(score, 0);
  EXPECT_EQ(script_.ticks.size(), 1u);
  const auto sent = NewRequests();
  EXPECT_EQ(Count(sent, "image"), 2u) << "the dropped first frame and one preview frame";
  EXPECT_EQ(Count(sent, "single+auth"), 0u);
  EXPECT_EQ(LastImage(), before);
}

TEST_F(PreviewTest, WithConfirmationTheTimeLimitEndsAGreenPreview) {
  const std::vector<uint8_t> before = StorePattern();
  int score = -5;
  EXPECT_EQ(Run(1, 30, 800, &score), TARN_NO_FINAL_IMAGE);
  EXPECT_EQ(score, 0);
  ASSERT_GE(script_.ticks.size(), 2u);
  EXPECT_EQ(script_.ticks[script_.ticks.size() - 2].red_shown, 0) << "green, waiting for OK";
  EXPECT_EQ(Count(NewRequests(), "single+auth"), 0u);
  EXPECT_EQ(LastImage(), before);
}

TEST_F(PreviewTest, AFailedFinalImageEndsWithoutOne) {
  const std::vector<uint8_t> before = StorePattern();
  script_.on_tick = [&](DlgScannerPreview& d, size_t tick) {
    if (tick != 3) return;
    AddFault("cmd=13:status=3:count=1");  // the challenge of the single image
    d.PostCommand(IDOK);
  };
  int score = -5;
  EXPECT_EQ(Run(1, 30, 30000, &score), TARN_NO_FINAL_IMAGE);
  EXPECT_EQ(score, 0);
  ASSERT_EQ(script_.boxes.size(), 1u);
  EXPECT_EQ(script_.boxes[0].text, "Error transfering image\n(Error code 11)");
  EXPECT_TRUE(script_.boxes[0].owned);
  EXPECT_EQ(LastImage(), before);
}

TEST_F(PreviewTest, AutomaticAcceptanceOnTheSecondPassingTick) {
  StorePattern();
  int score = -5;
  ASSERT_EQ(Run(0, 30, 30000, &score), TARN_OK);
  const auto& t = script_.ticks;
  ASSERT_GE(t.size(), 2u);
  const size_t green = static_cast<size_t>(
      std::find_if(t.begin(), t.end(), [](const TickRecord& r) { return r.red_shown == 0; }) - t.begin());
  ASSERT_LT(green, t.size());
  EXPECT_EQ(green + 2, t.size()) << "the tick after the one that turned green accepts";
  EXPECT_EQ(t[green].final_acquired, 0);
  EXPECT_EQ(t.back().final_acquired, 1);
  EXPECT_EQ(t.back().streaming_mode, 0);
  EXPECT_GT(score, 0);
  EXPECT_EQ(Count(NewRequests(), "single+auth"), 1u);
  ASSERT_EQ(script_.final_image.size(), 250000u);
  EXPECT_EQ(LastImage(), script_.final_image) << "the final image is the last image";
}

TEST_F(PreviewTest, WithConfirmationOnlyOkTakesTheImage) {
  StorePattern();
  size_t green_at = 0;
  script_.on_tick = [&](DlgScannerPreview& d, size_t tick) {
    if (green_at == 0 && d.red_shown() == 0) green_at = tick;
    if (green_at != 0 && tick == green_at + 5) d.PostCommand(IDOK);
  };
  int score = -5;
  ASSERT_EQ(Run(1, 30, 30000, &score), TARN_OK);
  ASSERT_NE(green_at, 0u);
  EXPECT_EQ(script_.ticks.size(), green_at + 5) << "green ticks wait for OK";
  for (const TickRecord& r : script_.ticks) EXPECT_EQ(r.final_acquired, 0);
  EXPECT_GT(score, 0);
  EXPECT_EQ(Count(NewRequests(), "single+auth"), 1u);
  EXPECT_EQ(LastImage(), script_.final_image);
}

TEST_F(PreviewTest, AFrameFailureFreezesThePreview) {
  StorePattern();
  DlgScannerPreview* dlg = nullptr;
  std::optional<TickRecord> frozen;
  size_t ticks_when_frozen = 0, ticks_later = 0;
  bool image_kept = false;
  std::string toolkit_ok_text;
  bool toolkit_ok_enabled = true;
  int enter_rc = -1;
  bool ending_after_enter = true;
  script_.on_tick = [&](DlgScannerPreview& d, size_t tick) {
    dlg = &d;
    if (tick == 3) AddFault("cmd=16:status=3:count=1");
  };
  script_.on_box = [&](const dialog::MessageBoxRecord&) {
    dialog::EndMessageBox();
    dialog::testing::RunLater(150, [&] {
      frozen = script_.ticks.back();
      ticks_when_frozen = script_.ticks.size();
      image_kept = dlg->image_control().bitmap_info() != nullptr;
      toolkit_ok_text = dialog::testing::ToolkitText(*dlg, IDOK);
      toolkit_ok_enabled = dialog::testing::ToolkitEnabled(*dlg, IDOK);
      // Enter reaches no handler while OK is disabled.
      enter_rc = PressKey(*dlg, "Return");
      dialog::testing::RunLater(200, [&] {
        ticks_later = script_.ticks.size();
        ending_after_enter = dlg->ending();
        dlg->PostCommand(IDCANCEL);
      });
    });
  };
  int score = -5;
  EXPECT_EQ(Run(1, 30, 30000, &score), TARN_NO_FINAL_IMAGE) << "Cancel still ends it";
  EXPECT_EQ(score, 0);
  ASSERT_EQ(script_.boxes.size(), 1u) << "one message";
  EXPECT_EQ(script_.boxes[0].text, "Error transfering image\n(Error code 11)");
  EXPECT_EQ(script_.boxes[0].caption, "Error");
  EXPECT_EQ(script_.boxes[0].style, 16u);
  EXPECT_TRUE(script_.boxes[0].owned);
  ASSERT_TRUE(frozen);
  EXPECT_EQ(ticks_when_frozen, 4u);
  EXPECT_EQ(ticks_later, ticks_when_frozen) << "no tick while frozen";
  EXPECT_FALSE(frozen->ok_enabled);
  EXPECT_EQ(frozen->ok_text, "Error");
  EXPECT_EQ(frozen->progress, 0);
  EXPECT_EQ(toolkit_ok_text, "Error");
  EXPECT_FALSE(toolkit_ok_enabled);
  EXPECT_TRUE(image_kept) << "the last frame stays on screen";
  EXPECT_EQ(enter_rc, 0);
  EXPECT_FALSE(ending_after_enter) << "Enter did nothing";
}

TEST_F(PreviewTest, PreparationFailuresShowTheirMessage) {
  const struct {
    const char* name;
    const char* fault;  // null: no scanner plugged
    std::string text;
  } cases[] = {
      {"no scanner", nullptr,
       "Driver non correctly installed.\nIf the installation was done just right now, please reboot the pc.\n"
       "(Error code 3)"},
      {"device information", "cmd=1:status=3:skip=1:count=1",
       "Driver non correctly installed.\nIf the installation was done just right now, please reboot the pc.\n"
       "(Error code 11)"},
      {"stream start", "cmd=6:status=3:count=1", "Error transfering image\n(Error code 11)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script_.boxes.clear();
    if (c.fault) {
      AddFault(c.fault);
    } else {
      Unplug();
    }
    int score = -5;
    EXPECT_EQ(Run(1, 30, 30000, &score), TARN_E_FAILURE);
    EXPECT_EQ(score, -5) << "not written";
    EXPECT_EQ(script_.shown, 0) << "the window never opens";
    ASSERT_EQ(script_.boxes.size(), 1u);
    EXPECT_EQ(script_.boxes[0].text, c.text);
    EXPECT_EQ(script_.boxes[0].caption, "Error");
    EXPECT_EQ(script_.boxes[0].style, 16u);
    EXPECT_FALSE(script_.boxes[0].owned) << "no window owns it yet";
    if (!c.fault) break;  // the scanner stays away
  }
}

TEST_F(PreviewTest, TextsInTheLanguageOfTheFile) {
  const struct {
    std::optional<uint8_t> byte;
    int confirm_with_ok;
    const char* cancel;
    const char* quality;       // Windows-1252, no colon
    const char* quality_utf8;  // as the toolkit shows it
    const char* instruction;
  } cases[] = {
      {std::nullopt, 1, "Cancel", "Quality", "Quality",
       "Please press Ok button when the fingerprint is of good quality"},
      {1, 1, "Annulla", "Qualit\xE0", "Qualit\xC3\xA0",
       "Premere il tasto Ok quando l'impronta \xE8 di buona qualit\xE0"},
      {0, 0, "Cancel", "Quality", "Quality", "Please press a finger"},
      {2, 1, "Cancel", "Quality", "Quality",
       "Please press Ok button when the fingerprint is of good quality"},
      {1, 0, "Annulla", "Qualit\xE0", "Qualit\xC3\xA0", "Premere l'impronta"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.byte ? int(*c.byte) : -1);
    language_->Write(c.byte);
    std::string at_start_quality = "?";
    int at_start_progress = -1;
    const dialog::Picture* at_start_icon = nullptr;
    script_.on_shown = [&](DlgScannerPreview& d) {
      at_start_quality = d.GetDlgItemText(preview::IDC_QUALITY_TEXT);
      at_start_progress = d.Item(preview::IDC_PROGRESS)->pos;
      at_start_icon = d.Item(preview::IDC_INDICATOR)->picture;
    };
    std::vector<std::string> seen;
    script_.ticks.clear();
    script_.on_tick = [&](DlgScannerPreview& d, size_t tick) {
      if (tick != 2) return;
      seen = {d.GetWindowText(),
              d.GetDlgItemText(IDCANCEL),
              d.GetDlgItemText(preview::IDC_LABEL),
              d.GetDlgItemText(preview::IDC_INSTRUCTION),
              dialog::testing::ToolkitText(d, preview::IDC_LABEL),
              dialog::testing::ToolkitText(d, dialog::kNoId),
              d.GetDlgItemText(preview::IDC_QUALITY_TEXT),
              dialog::testing::ToolkitText(d, preview::IDC_QUALITY_TEXT)};
      d.PostCommand(IDCANCEL);
    };
    int score = -5;
    // A threshold above 100 passes nothing during the grace time: the dialog waits.
    ASSERT_EQ(Run(c.confirm_with_ok, 101, 30000, &score), TARN_NO_FINAL_IMAGE);
    ASSERT_EQ(seen.size(), 8u);
    EXPECT_EQ(seen[0], "Scanner Preview");
    EXPECT_EQ(seen[1], c.cancel);
    EXPECT_EQ(seen[2], c.quality);
    EXPECT_EQ(seen[3], c.instruction);
    EXPECT_EQ(seen[4], c.quality_utf8);
    EXPECT_EQ(seen[5], "Scanner Preview");
    const TickRecord& t = script_.ticks[1];
    EXPECT_EQ(seen[6], std::to_string(t.score) + "%");
    EXPECT_EQ(seen[7], seen[6]);
    EXPECT_EQ(t.progress, t.score) << "the bar shows the score";
    EXPECT_EQ(at_start_quality, "") << "empty until the first frame";
    EXPECT_EQ(at_start_progress, 1);
    EXPECT_EQ(at_start_icon, preview::PreviewResources().Icon(preview::IDI_RED));
  }
}

// Frames from a pressed finger, or from bare glass while `bare` is set.
class FallingScoreTest : public PreviewTest {
 protected:
  vscanner::CommandConfig Config() const override {
    vscanner::CommandConfig config, bare_config;
    std::string error;
    finger_ = vscanner::scene::FingerScene::Create(PressedFinger(), &config, &error);
    vscanner::scene::SceneOptions glass;
    glass.timeline.finger = false;
    glass_ = vscanner::scene::FingerScene::Create(glass, &bare_config, &error);
    EXPECT_TRUE(finger_ && glass_) << error;
    config.image_source = [finger = config.image_source, glass = bare_config.image_source, bare = &bare_](
                              vscanner::ImageKind kind, uint32_t w, uint32_t h, uint64_t n,
                              std::span<uint8_t> px) {
      return (bare->load() ? glass : finger)(kind, w, h, n, px);
    };
    return config;
  }
  std::optional<vscanner::scene::SceneOptions> Scene() const override { return std::nullopt; }

  mutable std::unique_ptr<vscanner::scene::FingerScene> finger_, glass_;
  std::atomic<bool> bare_{false};
};

TEST_F(FallingScoreTest, AScoreThatFallsBackTurnsTheIndicatorRedAgain) {
  // green, then bare glass: red; the finger back: green only, and the tick after accepts.
  int phase = 0;
  std::vector<std::string> events;
  script_.on_tick = [&](DlgScannerPreview& d, size_t) {
    if (d.final_acquired()) {
      events.push_back("accepted");
      return;
    }
    if (phase == 0 && d.red_shown() == 0) {
      events.push_back("green");
      bare_ = true;
      phase = 1;
    } else if (phase == 1 && d.red_shown() == 1) {
      events.push_back("red");
      bare_ = false;
      phase = 2;
    } else if (phase == 2 && d.red_shown() == 0) {
      events.push_back("green");
      phase = 3;
    }
  };
  int score = -5;
  ASSERT_EQ(Run(0, 30, 30000, &score), TARN_OK);
  EXPECT_THAT(events, ElementsAreArray({"green", "red", "green", "accepted"}));
  const auto& t = script_.ticks;
  ASSERT_GE(t.size(), 4u);
  EXPECT_EQ(t[t.size() - 2].red_shown, 0);
  EXPECT_EQ(t[t.size() - 2].final_acquired, 0);
}

TEST_F(PreviewTest, TicksAllocateNothing) {
  struct Counting : Script {
    std::optional<AllocationCounter> counter;
    long allocations = 0;
    size_t counted = 0;
    void Handling(dialog::Dialog&, const dialog::Message& m) override {
      if (m.kind == dialog::MessageKind::kTimer && ticks.size() >= 3 && ticks.size() < 23) counter.emplace();
    }
    void Handled(dialog::Dialog& d, const dialog::Message& m) override {
      if (counter) {
        allocations += counter->count();
        ++counted;
        counter.reset();
      }
      Script::Handled(d, m);
    }
  } counting;
  counting.on_tick = [](DlgScannerPreview& d, size_t tick) {
    if (tick == 25) d.PostCommand(IDCANCEL);
  };
  dialog::SetModalObserver(&counting);
  int score = 0;
  EXPECT_EQ(Run(1, 30, 30000, &score), TARN_NO_FINAL_IMAGE);
  EXPECT_EQ(counting.counted, 20u);
  EXPECT_EQ(counting.allocations, 0) << "over 20 ticks";
}

TEST_F(PreviewTest, TheWindowKeepsTheTemplatesGeometry) {
  std::vector<std::string> errors;
  script_.on_tick = [&](DlgScannerPreview& d, size_t tick) {
    if (tick != 2) return;
    const dialog::BaseUnits u = dialog::testing::DialogBaseUnits(d);
    for (const dialog::ItemState& item : d.items()) {
      const dialog::ControlTemplate& c = *item.tpl;
      if (c.id == dialog::kNoId) continue;
      dialog::Rect want = dialog::MapDialogRect(c.x, c.y, c.cx, c.cy, u);
      if (c.kind == dialog::ControlKind::kIcon)  // a picture control takes its picture's size
        want = {want.left, want.top, want.left + 32, want.top + 32};
      const dialog::Rect got = dialog::testing::ControlRect(d, c.id);
      if (!(got == want))
        errors.push_back("control " + std::to_string(c.id) + ": " + std::to_string(got.left) + "," +
                         std::to_string(got.top) + " " + std::to_string(got.width()) + "x" +
                         std::to_string(got.height()) + " instead of " + std::to_string(want.left) + "," +
                         std::to_string(want.top) + " " + std::to_string(want.width()) + "x" +
                         std::to_string(want.height()));
    }
    d.PostCommand(IDCANCEL);
  };
  int score = 0;
  ASSERT_EQ(Run(1, 30, 30000, &score), TARN_NO_FINAL_IMAGE);
  EXPECT_THAT(errors, ::testing::IsEmpty());
}

#if !defined(_WIN32)
// X only: another X client destroys the window (a Win32 window is destroyed by its own thread only).
TEST_F(PreviewTest, AWindowDestroyedByAnotherProgramEndsTheDialog) {
  script_.on_tick = [&](DlgScannerPreview& d, size_t tick) {
    if (tick != 2) return;
    const unsigned long wid = dialog::testing::NativeWindowId(d);
    dialog::testing::RunLater(0, [wid] { RunXClient("xdotool windowclose " + std::to_string(wid)); });
  };
  int score = -5;
  EXPECT_EQ(Run(1, 30, 30000, &score), TARN_NO_FINAL_IMAGE);
  EXPECT_EQ(score, 0);
  EXPECT_TRUE(script_.boxes.empty());
}

// The dialog on screen: a screenshot checked where it must hold, then a real
// click on OK through the X server. (The Win32 window's counterpart is in
// tests/dialog/win32.)
TEST_F(PreviewTest, OnScreenAndClickedWithSyntheticInput) {
  std::vector<std::string> problems;
  bool clicked = false;
  script_.on_tick = [&](DlgScannerPreview& d, size_t tick) {
    if (clicked || tick < 8 || d.red_shown() != 0) return;
    clicked = true;
    dialog::testing::RunLater(300, [&, dlg = &d] {
      const dialog::testing::Screenshot shot = dialog::testing::CaptureWindow(*dlg);
      if (shot.width == 0) {
        problems.push_back("no screenshot");
        dlg->PostCommand(IDCANCEL);
        return;
      }
      if (!shot.SavePng(TARN_PREVIEW_SHOT_DIR "/preview_dialog.png")) problems.push_back("png not written");
      const auto lum = [](uint32_t p) {
        return ((p >> 16 & 0xFF) * 30 + (p >> 8 & 0xFF) * 59 + (p & 0xFF) * 11) / 100;
      };
      const auto count = [&](dialog::Rect r, auto pred) {
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
          for (int x = r.left; x < r.right; ++x) n += pred(shot.At(x, y)) ? 1 : 0;
        return n;
      };
      const auto near = [](uint32_t p, uint32_t want) {
        const auto diff = [&](int s) { return std::abs(int(p >> s & 0xFF) - int(want >> s & 0xFF)); };
        return diff(16) < 40 && diff(8) < 40 && diff(0) < 40;
      };
      // The picture: dark ridges on the lighter glass, all over the fitted area.
      dialog::Rect img = dialog::testing::ControlRect(*dlg, preview::IDC_IMAGE);
      const int fit = img.height() - 2, excess = img.width() - 2 - fit;
      const dialog::Rect pic{img.left + 1 + excess / 2 + 4, img.top + 5, img.right - 1 - excess / 2 - 4,
                             img.bottom - 5};
      long long sum = 0;
      const int area = pic.width() * pic.height();
      count(pic, [&](uint32_t p) {
        sum += lum(p);
        return false;
      });
      const int mean = static_cast<int>(sum / area);
      const int ridges = count(pic, [&](uint32_t p) { return lum(p) + 50 < uint32_t(mean); });
      if (ridges < area / 20)
        problems.push_back("image area looks blank: mean " + std::to_string(mean) + ", " +
                           std::to_string(ridges) + " ridge pixels of " + std::to_string(area));
      const int green = count(dialog::testing::ControlRect(*dlg, preview::IDC_INDICATOR),
                              [&](uint32_t p) { return near(p, preview::kGreenDisc); });
      if (green < 300) problems.push_back("indicator not green: " + std::to_string(green));
      const int red = count(dialog::testing::ControlRect(*dlg, preview::IDC_INDICATOR),
                            [&](uint32_t p) { return near(p, preview::kRedDisc); });
      if (red > 0) problems.push_back("red on the indicator");
      for (int id :
           {preview::IDC_LABEL, preview::IDC_QUALITY_TEXT, preview::IDC_INSTRUCTION, IDOK, IDCANCEL}) {
        const int ink =
            count(dialog::testing::ControlRect(*dlg, id), [&](uint32_t p) { return lum(p) < 100; });
        if (ink < 15) problems.push_back("no text in control " + std::to_string(id));
      }
      const dialog::Rect bar = dialog::testing::ControlRect(*dlg, preview::IDC_PROGRESS);
      const int filled = count(bar, [&](uint32_t p) { return near(p, 0x06b025); });
      const int expected = bar.width() * dlg->Item(preview::IDC_PROGRESS)->pos / 100 * (bar.height() - 4);
      if (std::abs(filled - expected) > bar.height() * 8 + expected / 5)
        problems.push_back("bar fill " + std::to_string(filled) + " for about " + std::to_string(expected));

      const dialog::Rect ok = dialog::testing::ControlRect(*dlg, IDOK);
      const unsigned long wid = dialog::testing::NativeWindowId(*dlg);
      const int rc = RunXClient("xdotool mousemove --window " + std::to_string(wid) + " " +
                                std::to_string(ok.left + ok.width() / 2) + " " +
                                std::to_string(ok.top + ok.height() / 2) + " click 1");
      if (rc != 0) {
        problems.push_back("xdotool failed: " + std::to_string(rc));
        dlg->PostCommand(IDCANCEL);
      }
    });
  };
  int score = -5;
  EXPECT_EQ(Run(1, 30, 30000, &score), TARN_OK) << "the click on OK took the image";
  EXPECT_THAT(problems, ::testing::IsEmpty());
  EXPECT_GT(score, 0);
  EXPECT_EQ(LastImage(), script_.final_image);
}

#endif  // !_WIN32

// Outside a window: the probe's two messages, and the message format.
TEST_F(PreviewTest, MessagesOfTheProbeAndTheirCodes) {
  constexpr int kNotFound = static_cast<int>(TARNUSB_E_NOT_FOUND);
  const struct {
    int code;
    preview::PreviewText entry;
    std::string text;
  } cases[] = {
      {preview::kProbeNotFound, preview::ProbeFailureText(preview::kProbeNotFound),
       "Scanner not found:\n please connect the scanner and try again\n(Error code 118)"},
      {kNotFound, preview::ProbeFailureText(kNotFound),
       "Driver non correctly installed.\nIf the installation was done just right now, please reboot the pc.\n"
       "(Error code 3)"},
      {117, preview::ProbeFailureText(117),
       "Driver non correctly installed.\nIf the installation was done just right now, please reboot the pc.\n"
       "(Error code 117)"},
      {acquire::kWarpUnreadable, preview::PreviewText::TEXT_TRANSFER,
       "Error transfering image\n(Error code -11)"},
  };
  auto dlg = DlgScannerPreview::Create();
  ASSERT_TRUE(dlg);
  for (const auto& c : cases) {
    script_.boxes.clear();
    dlg->ShowAcquisitionError(c.entry, c.code);
    EXPECT_EQ(dlg->last_error(), c.code);
    ASSERT_EQ(script_.boxes.size(), 1u);
    EXPECT_EQ(script_.boxes[0].text, c.text);
    EXPECT_EQ(script_.boxes[0].caption, "Error");
    EXPECT_FALSE(script_.boxes[0].owned);
  }
  language_->Write(1);
  script_.boxes.clear();
  dlg->ShowAcquisitionError(preview::ProbeFailureText(preview::kProbeNotFound), preview::kProbeNotFound);
  ASSERT_EQ(script_.boxes.size(), 1u);
  EXPECT_EQ(script_.boxes[0].text,
            "Scanner non trovato:\nCollegare lo scanner e riprovare\n(Codice errore 118)");
  EXPECT_TRUE(NewRequests().empty());
}

#if !defined(_WIN32)
// Without any display the call says so and leaves the scanner alone. (A
// Windows process always has its window station's desktop.)
class NoDisplayTest : public AcquireTest {};

TEST_F(NoDisplayTest, NoDisplayIsAClearFailure) {
  SetEnv("GDK_BACKEND", "x11");
  SetEnv("DISPLAY", ":4999");  // nothing listens there
  UnsetEnv("WAYLAND_DISPLAY");
  int score = -5;
  EXPECT_EQ(TARN_PreviewAcquireFingerprint(nullptr, 1, 30, 30000, &score), TARN_E_NO_DISPLAY);
  EXPECT_EQ(score, -5);
  EXPECT_TRUE(NewRequests().empty());
}
#endif  // !_WIN32

}  // namespace
}  // namespace tarn::testing
