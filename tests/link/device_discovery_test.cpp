// SPDX-License-Identifier: MIT
// Finding, opening and closing the scanner through libusb.
#include "link/device_discovery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/link/failing_allocator.h"
#include "tests/link/link_device_fixture.h"
#include "tests/link/log_capture.h"
#include "wire/link_codec.h"

namespace tarn::link {
namespace {

using testing::LinkDeviceTest;
using testing::LogCapture;
using tarn::testing::TestScanner;

class DiscoveryTest : public LinkDeviceTest {};

vscanner::ScannerOptions LookAlike(const char* spec) {
  vscanner::ScannerOptions o = TestScanner();
  std::string error;
  EXPECT_TRUE(vscanner::ParseIdentity(spec, &o.identity, &error)) << error;
  return o;
}

TEST_F(DiscoveryTest, OpensTheScannerAndTalksToIt) {
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_EQ(device_->interface_number, 0);
  EXPECT_EQ(device_->ep_in, 0x81);
  EXPECT_EQ(device_->ep_out, 0x01);
  EXPECT_EQ(device_->frame_buf_size, 2097664u);
  EXPECT_EQ(device_->packet_buf_size, 2097652u);
  EXPECT_LE(device_->last_packet_id.load(), 32767u);
  EXPECT_LE(device_->last_cmd_id.load(), 32767u);
  const uint8_t ping[] = {1, 2, 3};
  uint8_t echo[3] = {};
  uint64_t received = 0;
  EXPECT_EQ(Command(0x30, ping, 3, echo, 3, &received), TARNUSB_OK);
  EXPECT_EQ(received, 3u);
  EXPECT_EQ(std::vector<uint8_t>(echo, echo + 3), std::vector<uint8_t>(ping, ping + 3));
  EXPECT_EQ(TARNUSB_CloseDevice(device_), TARNUSB_OK);
  device_ = nullptr;
}

TEST_F(DiscoveryTest, NullDeviceOutIsArgumentErrorEvenBeforeInitialisation) {
  EXPECT_EQ(TARNUSB_OpenDevice(nullptr, nullptr), TARNUSB_E_ARGUMENT);
  ASSERT_EQ(TARNUSB_Initialize(), TARNUSB_OK);
  EXPECT_EQ(TARNUSB_OpenDevice(nullptr, nullptr), TARNUSB_E_ARGUMENT);
}

TEST_F(DiscoveryTest, OnlyAZeroSelectorFindsTheScanner) {
  ASSERT_EQ(TARNUSB_Initialize(), TARNUSB_OK);
  TarnDevice* device = reinterpret_cast<TarnDevice*>(0x2);
  const uint64_t one = 1, zero = 0;
  {
    LogCapture log(TARNUSB_LOG_ERR);
    EXPECT_EQ(TARNUSB_OpenDevice(&device, &one), TARNUSB_E_NOT_FOUND);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"ERR TARN Device not found"});
  }
  EXPECT_EQ(device, reinterpret_cast<TarnDevice*>(0x2));
  EXPECT_EQ(TARNUSB_OpenDevice(&device_, &zero), TARNUSB_OK);
}

struct LookAlikeCase {
  const char* name;
  std::vector<const char*> identities;  // in listing order; "" is the real scanner
  uint32_t result;
  std::vector<std::string> lines;
  int taken = -1;  // the scanner that must have been opened
};

void PrintTo(const LookAlikeCase& c, std::ostream* os) { *os << c.name; }

// One process per case: scanners are plugged before libusb first lists them.
class DiscoveryLookAlikeTest : public LinkDeviceTest, public ::testing::WithParamInterface<LookAlikeCase> {
 protected:
  std::vector<vscanner::ScannerOptions> Scanners() const override {
    std::vector<vscanner::ScannerOptions> scanners;
    for (const char* id : GetParam().identities) scanners.push_back(*id ? LookAlike(id) : TestScanner());
    return scanners;
  }
};

TEST_P(DiscoveryLookAlikeTest, IsSkippedOrRefused) {
  const LookAlikeCase& c = GetParam();
  ASSERT_EQ(TARNUSB_Initialize(), TARNUSB_OK);
  {
    LogCapture log(TARNUSB_LOG_WRN);
    EXPECT_EQ(TARNUSB_OpenDevice(&device_, nullptr), c.result);
    EXPECT_EQ(log.Lines(), c.lines);
  }
  if (c.taken < 0) {
    EXPECT_EQ(device_, nullptr);
    return;
  }
  ASSERT_NE(device_, nullptr);
  EXPECT_EQ(Command(0x31, nullptr, 0, nullptr, 0), TARNUSB_OK);
  for (size_t i = 0; i < c.identities.size(); ++i)
    EXPECT_EQ(Requests(i).size(), i == static_cast<size_t>(c.taken) ? 1u : 0u) << i;
}

const LookAlikeCase kLookAlikes[] = {
    {"OtherVendor", {"vid=0c44"}, TARNUSB_E_NOT_FOUND, {"ERR TARN Device not found"}},
    {"ManufacturerCaseThenScanner", {"manufacturer=TARN S.R.L.", ""}, TARNUSB_OK, {}, 1},
    {"ProductDiffers", {"product=TARN scanner"}, TARNUSB_E_NOT_FOUND, {"ERR TARN Device not found"}},
    {"TwoInEndpoints", {"endpoints=81/82"}, TARNUSB_E_NO_INTERFACE,
     {"ERR No valid Interface found for TARN Device"}},
    {"ThreeEndpoints", {"endpoints=81/01/82"}, TARNUSB_E_NO_INTERFACE,
     {"ERR No valid Interface found for TARN Device"}},
    {"OtherInterfaceName", {"interface=Sink/Source"}, TARNUSB_E_NO_INTERFACE,
     {"ERR No valid Interface found for TARN Device"}},
    {"NotVendorSpecific", {"class=08"}, TARNUSB_E_NO_INTERFACE,
     {"ERR No valid Interface found for TARN Device"}},
    {"ClaimRefused",
     {"claim-fails=EBUSY"},
     TARNUSB_E_NO_INTERFACE,
     {"ERR Unable to claim interface, err = -6", "ERR No valid Interface found for TARN Device"}},
};
INSTANTIATE_TEST_SUITE_P(Discovery, DiscoveryLookAlikeTest, ::testing::ValuesIn(kLookAlikes),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

class StaleScannerTest : public LinkDeviceTest {
 protected:
  std::vector<vscanner::ScannerOptions> Scanners() const override { return {ScannerWithFaults({"stale=2:len=5"})}; }
};

TEST_F(StaleScannerTest, OpenPurgesStaleFrames) {
  ASSERT_EQ(TARNUSB_Initialize(), TARNUSB_OK);
  {
    LogCapture log(TARNUSB_LOG_DBG);
    ASSERT_EQ(TARNUSB_OpenDevice(&device_, nullptr), TARNUSB_OK);
    // Each stale answer: 12 frame + 22 packet + 10 header + 5 payload bytes.
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"DBG Layer0_ReceivePurge : 49 bytes discarded",
                                                     "DBG Layer0_ReceivePurge : 49 bytes discarded"}));
  }
  uint64_t received = 9;
  EXPECT_EQ(Command(0x32, nullptr, 0, nullptr, 0, &received), TARNUSB_OK);  // not mistaken for a stale answer
  EXPECT_EQ(received, 0u);
}

TEST_F(DiscoveryTest, OpenWithoutMemoryReturnsMemoryErrorAndReleasesTheScanner) {
  ASSERT_EQ(TARNUSB_Initialize(), TARNUSB_OK);
  for (size_t size : {sizeof(TarnDevice), size_t{wire::kFrameBufSize}, size_t{wire::kPacketBufSize}}) {
    SCOPED_TRACE(size);
    TarnDevice* device = reinterpret_cast<TarnDevice*>(0x3);
    testing::FailAllocationsOfSize(size);
    EXPECT_EQ(TARNUSB_OpenDevice(&device, nullptr), TARNUSB_E_MEMORY);
    testing::FailAllocationsOfSize(0);
    EXPECT_EQ(device, reinterpret_cast<TarnDevice*>(0x3));
    // Interface and handle were given back: the next open claims it again.
    ASSERT_EQ(TARNUSB_OpenDevice(&device, nullptr), TARNUSB_OK);
    EXPECT_EQ(ExecuteDeviceCommand(device, 0x35, nullptr, 0, false, nullptr, 0, nullptr), TARNUSB_OK);
    EXPECT_EQ(TARNUSB_CloseDevice(device), TARNUSB_OK);
  }
  EXPECT_EQ(Requests().size(), 3u);
}

TEST_F(DiscoveryTest, CloseWithNullHandleSendsNothing) {
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_EQ(TARNUSB_CloseDevice(nullptr), TARNUSB_E_NULL_HANDLE);
  EXPECT_TRUE(TraceLines().empty());
}

TEST_F(DiscoveryTest, OpenClearsAStoppedServiceFlag) {
  ASSERT_EQ(TARNUSB_Initialize(), TARNUSB_OK);
  Library().service_failed = true;
  EXPECT_EQ(ExecuteDeviceCommand(nullptr, 1, nullptr, 0, false, nullptr, 0, nullptr), TARNUSB_E_SERVICE);
  ASSERT_EQ(TARNUSB_OpenDevice(&device_, nullptr), TARNUSB_OK);
  EXPECT_FALSE(Library().service_failed);
  EXPECT_EQ(Command(0x33, nullptr, 0, nullptr, 0), TARNUSB_OK);
}

TEST_F(DiscoveryTest, OpenAndCloseRepeatAcrossRestarts) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(TARNUSB_Initialize(), TARNUSB_OK);
    TarnDevice* device = nullptr;
    ASSERT_EQ(TARNUSB_OpenDevice(&device, nullptr), TARNUSB_OK);
    EXPECT_EQ(ExecuteDeviceCommand(device, 0x34, nullptr, 0, false, nullptr, 0, nullptr), TARNUSB_OK);
    EXPECT_EQ(TARNUSB_CloseDevice(device), TARNUSB_OK);
    TARNUSB_Finalize();
  }
  EXPECT_EQ(Requests().size(), 3u);
}

TEST_F(DiscoveryTest, FinalizeClosesTheScannerBehindAHandleLeftOpen) {
  ASSERT_NO_FATAL_FAILURE(Start());
  TarnDevice* old = device_;
  device_ = nullptr;
  TARNUSB_Finalize();
  ASSERT_EQ(TARNUSB_Initialize(), TARNUSB_OK);
  // The old handle answers instead of reaching into the finished libusb
  // context, and the scanner it held is free for a new open.
  EXPECT_EQ(ExecuteDeviceCommand(old, 0x35, nullptr, 0, false, nullptr, 0, nullptr), TARNUSB_E_NO_DEVICE);
  EXPECT_EQ(TARNUSB_OpenDevice(&device_, nullptr), TARNUSB_OK);
  EXPECT_EQ(TARNUSB_CloseDevice(old), TARNUSB_OK);
  EXPECT_EQ(Command(0x36, nullptr, 0, nullptr, 0), TARNUSB_OK);
  EXPECT_EQ(TARNUSB_CloseDevice(device_), TARNUSB_OK);
  device_ = nullptr;
}

// Opens the scanner once its hotplug event has reached the library.
uint32_t OpenOnceListed(TarnDevice** device) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  uint32_t code = TARNUSB_OpenDevice(device, nullptr);
  while (code == TARNUSB_E_NOT_FOUND && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    code = TARNUSB_OpenDevice(device, nullptr);
  }
  return code;
}

// A scanner unplugged and plugged in again more often than the bus has
// device numbers: the running library follows every replug and finds the
// scanner at its new address, and what each unplugged scanner cost is given
// back. Every 60th time it is open when it goes.
TEST_F(DiscoveryTest, FindsTheScannerAfterMoreReplugsThanTheBusHasNumbers) {
  // Found, used and closed again; the testbed keeps the scanner unplugged
  // last, and the library has taken in both its hotplug events.
  auto use_once = [this](uint8_t cmd) {
    ASSERT_EQ(OpenOnceListed(&device_), TARNUSB_OK);
    EXPECT_EQ(Command(cmd, nullptr, 0, nullptr, 0), TARNUSB_OK);
    EXPECT_EQ(TARNUSB_CloseDevice(device_), TARNUSB_OK);
    device_ = nullptr;
    ASSERT_TRUE(WaitUntilClosedByHost());
  };
  ASSERT_EQ(TARNUSB_Initialize(), TARNUSB_OK);
  Unplug();
  Replug();
  ASSERT_NO_FATAL_FAILURE(use_once(0x37));
#if !defined(_WIN32)
  const int descriptors_at_start = OpenDescriptors();
#endif

  for (int i = 1; i < 260; ++i) {
    SCOPED_TRACE(i);
    const bool open = i % 60 == 0;
    if (open) {
      ASSERT_EQ(OpenOnceListed(&device_), TARNUSB_OK);
      ASSERT_EQ(Command(0x38, nullptr, 0, nullptr, 0), TARNUSB_OK);
    }
    Unplug();
    if (open) {
      EXPECT_EQ(Command(0x39, nullptr, 0, nullptr, 0), TARNUSB_E_NO_DEVICE);
      const uint32_t closed = TARNUSB_CloseDevice(device_);  // its interface went with it
      device_ = nullptr;
      EXPECT_EQ(closed, TARNUSB_E_NO_DEVICE);
    }
    Replug();
  }
  ASSERT_NO_FATAL_FAILURE(use_once(0x3A));
#if !defined(_WIN32)
  EXPECT_EQ(OpenDescriptors(), descriptors_at_start);
#endif
}

}  // namespace
}  // namespace tarn::link
