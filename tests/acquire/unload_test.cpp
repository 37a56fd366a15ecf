// SPDX-License-Identifier: MIT
// The library unloaded while its process-wide acquisition still streams:
// the teardown stops the stream, closes the scanner and finalises the device
// library before anything it calls is torn down.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "tests/acquire/acquire_fixture.h"

namespace tarn::testing {
namespace {

using ::testing::ElementsAreArray;

class UnloadTest : public VirtualScannerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(VirtualScannerTest::SetUp());
    commands_ = std::make_unique<vscanner::ScannerCommands>(vscanner::CommandConfig{});
    commands_->Install(firmware());
  }
  std::unique_ptr<vscanner::ScannerCommands> commands_;
};

#if defined(_WIN32)
// The DLL as a host loads it: LoadLibrary, GetProcAddress, FreeLibrary.
struct Library {
  HMODULE module = nullptr;
  bool Load() { return (module = LoadLibraryA(TARN_SHARED_LIBRARY)) != nullptr; }
  void* Find(const char* name) { return reinterpret_cast<void*>(GetProcAddress(module, name)); }
  bool Unload() { return FreeLibrary(module) != 0; }
  static bool Loaded() { return GetModuleHandleA(TARN_SHARED_LIBRARY) != nullptr; }
  static std::string Error() { return "Windows error " + std::to_string(GetLastError()); }
};
#else
struct Library {
  void* module = nullptr;
  bool Load() {
    // The library no longer links the toolkit (its dialog module does), but
    // a host may hold the toolkit for itself: keep it loaded, as such a host
    // would, and the library must still come and go alone.
    return dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE) != nullptr &&
           (module = dlopen(TARN_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL)) != nullptr;
  }
  void* Find(const char* name) { return dlsym(module, name); }
  bool Unload() { return dlclose(module) == 0; }
  static bool Loaded() { return dlopen(TARN_SHARED_LIBRARY, RTLD_NOW | RTLD_NOLOAD) != nullptr; }
  static std::string Error() {
    const char* e = dlerror();
    return e ? e : "";
  }
};
#endif

TEST_F(UnloadTest, UnloadingWhileStreamingStopsAndClosesTheScanner) {
  Library lib;
  ASSERT_TRUE(lib.Load()) << Library::Error();
  auto start = reinterpret_cast<int (*)()>(lib.Find("TARN_StartAutodetect"));
  auto presence = reinterpret_cast<int (*)(int*)>(lib.Find("TARN_DetectFingerprint"));
  ASSERT_NE(start, nullptr);
  ASSERT_NE(presence, nullptr);
  ASSERT_EQ(start(), TARN_OK);
  int percent = -1;
  ASSERT_EQ(presence(&percent), TARN_OK);
  const size_t before = Requests().size();

  ASSERT_TRUE(lib.Unload()) << Library::Error();
  EXPECT_FALSE(Library::Loaded()) << "the library stayed loaded";

  auto all = Requests();
  all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(before));
  EXPECT_THAT(Describe(all), ElementsAreArray(kStopAndClose));
}

}  // namespace
}  // namespace tarn::testing
