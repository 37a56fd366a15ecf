// SPDX-License-Identifier: MIT
#include "tests/support/virtual_scanner_fixture.h"

#include <dirent.h>

#include <cstring>

namespace tarn::testing {

void VirtualScannerTest::SetUp() {
  std::string error;
  rig_ = ScannerRig::Create(&error);
  ASSERT_TRUE(rig_) << error;
  ASSERT_NO_FATAL_FAILURE(PlugScanners(Scanners()));
}

VirtualScannerTest::~VirtualScannerTest() {
  for (std::thread& t : helpers_) t.join();
  if (!rig_) return;
  // A handle left open then fails with NO_DEVICE instead of hanging.
  for (size_t i = 0; i < rig_->size(); ++i) rig_->scanner(i).Unplug();
  rig_.reset();
}

void VirtualScannerTest::PlugScanners(const std::vector<vscanner::ScannerOptions>& scanners) {
  std::string error;
  ASSERT_TRUE(rig_->Plug(scanners, &error)) << "cannot plug the virtual scanner: " << error;
}

vscanner::ScannerOptions VirtualScannerTest::ScannerWithFaults(const std::vector<std::string>& rules) {
  vscanner::ScannerOptions options = TestScanner();
  for (const std::string& rule : rules) {
    std::string error;
    auto parsed = vscanner::ParseFaultRule(rule, &error);
    if (parsed) {
      options.faults.push_back(*parsed);
    } else {
      ADD_FAILURE() << error;
    }
  }
  return options;
}

void VirtualScannerTest::AddFault(std::string_view rule, size_t i) {
  std::string error;
  auto parsed = vscanner::ParseFaultRule(rule, &error);
  ASSERT_TRUE(parsed) << error;
  firmware(i).AddFault(*parsed);
}

void VirtualScannerTest::QueueInTransfers(const std::vector<std::vector<uint8_t>>& transfers, size_t i) {
  scanner(i).QueueIn([&](vscanner::InQueue& in) {
    for (const auto& t : transfers) in.Append() = t;
  });
}

void VirtualScannerTest::Replug(size_t i) {
  std::string error;
  ASSERT_TRUE(scanner(i).Replug(&error)) << "cannot plug the virtual scanner in again: " << error;
}

int VirtualScannerTest::EntriesOf(const std::string& folder) {
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) return -1;
  int n = 0;
  for (const dirent* e; (e = readdir(d)) != nullptr;)
    n += std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0;
  closedir(d);
  return n;
}

bool VirtualScannerTest::WaitUntilClosedByHost(size_t i) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (scanner(i).has_clients()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void VirtualScannerTest::UnplugOnceAnswered(size_t lines, size_t i) {
  RigScanner* s = &scanner(i);
  helpers_.emplace_back([s, lines] {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    s->firmware().trace().WaitForLines(lines, std::chrono::seconds(30));
    while (s->QueuedIn() > 0 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    s->Unplug();
  });
}

}  // namespace tarn::testing
