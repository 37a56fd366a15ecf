// SPDX-License-Identifier: MIT
#include "vscanner/testbed.h"

#include <malloc.h>
#include <umockdev.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>

namespace tarn::vscanner {

bool PreloadLoaded() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("libumockdev-preload") != std::string::npos) return true;
  }
  return false;
}

void ReexecWithPreload(char** argv) {
  std::string preload = "libumockdev-preload.so.0";
  if (const char* old = std::getenv("LD_PRELOAD"); old != nullptr && *old != '\0') {
    preload += ':';
    preload += old;
  }
  setenv("LD_PRELOAD", preload.c_str(), 1);
#if defined(__SANITIZE_ADDRESS__)
  // The preload now comes before the sanitizer runtime, which it must accept.
  std::string asan = "verify_asan_link_order=0";
  if (const char* old = std::getenv("ASAN_OPTIONS"); old != nullptr && *old != '\0') {
    asan = std::string(old) + ":" + asan;
  }
  setenv("ASAN_OPTIONS", asan.c_str(), 1);
#endif
  execv("/proc/self/exe", argv);
  std::fprintf(stderr, "tarn-virtual-scanner: cannot re-execute under the umockdev preload: %s\n",
               std::strerror(errno));
}

std::unique_ptr<Testbed> Testbed::Create(std::string* error) {
  // umockdev copies every URB buffer it resolves; for 2 MiB frames glibc
  // would mmap and unmap each copy and fault in every page again. Keeping
  // such blocks on the heap lets them be reused from one transfer to the next.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
  mallopt(M_TOP_PAD, 16 * 1024 * 1024);

  GObjectPtr<UMockdevTestbed> testbed(umockdev_testbed_new());
  if (!testbed) {
    if (error) *error = "umockdev_testbed_new failed";
    return nullptr;
  }
  return std::unique_ptr<Testbed>(new Testbed(std::move(testbed)));
}

int Testbed::TakeDeviceNumber() {
  std::lock_guard<std::mutex> lock(numbers_mu_);
  constexpr int kCount = kLastDeviceNumber - kFirstDeviceNumber + 1;
  for (int step = 1; step <= kCount; ++step) {
    const int number = kFirstDeviceNumber + (last_number_ - kFirstDeviceNumber + step) % kCount;
    if (numbers_taken_[static_cast<size_t>(number)]) continue;
    numbers_taken_[static_cast<size_t>(number)] = true;
    last_number_ = number;
    return number;
  }
  return 0;
}

void Testbed::GiveBackDeviceNumber(int number) {
  if (number < kFirstDeviceNumber || number > kLastDeviceNumber) return;
  std::lock_guard<std::mutex> lock(numbers_mu_);
  numbers_taken_[static_cast<size_t>(number)] = false;
}

Testbed::Testbed(GObjectPtr<UMockdevTestbed> testbed) : testbed_(std::move(testbed)) {
  root_dir_ = GCharPtr(umockdev_testbed_get_root_dir(testbed_.get())).get();
}

}  // namespace tarn::vscanner
