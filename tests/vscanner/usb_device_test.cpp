// SPDX-License-Identifier: MIT
// The emulated USB device as libusb sees it: descriptors, strings, claim,
// bulk transfer shapes, time-outs and unplug; on Linux a device of the
// umockdev testbed, on Windows one of the emulated libusb-1.0.dll's bus.
#include "vscanner/device_identity.h"

#include <gtest/gtest.h>
#include <libusb-1.0/libusb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/virtual_scanner_fixture.h"
#include "tests/vscanner/usb_client.h"
#include "wire/link_codec.h"

namespace tarn::vscanner {
namespace {

using test::ContextPtr;
using test::HandlePtr;
using test::Reply;
using test::UsbClient;

// A libusb context and the device list it gave, freed together.
struct Listing {
  ContextPtr ctx;
  libusb_device** list = nullptr;
  ~Listing() {
    if (list != nullptr) libusb_free_device_list(list, 1);
  }
};

class UsbDeviceTest : public tarn::testing::VirtualScannerTest {
 protected:
  std::unique_ptr<UsbClient> Open() {
    std::string error;
    auto client = UsbClient::Open(&error);
    EXPECT_TRUE(client) << error;
    return client;
  }
  // Plugs one scanner with the identity `keys` and lists it: false (and the
  // test failed) unless libusb lists exactly it.
  bool PlugAndList(const std::string& keys, Listing* listing) {
    auto options = tarn::testing::TestScanner();
    std::string error;
    if (!ParseIdentity(keys, &options.identity, &error)) {
      ADD_FAILURE() << error;
      return false;
    }
    PlugScanners({options});
    libusb_context* raw = nullptr;
    if (libusb_init(&raw) != 0) {
      ADD_FAILURE() << "libusb_init";
      return false;
    }
    listing->ctx.reset(raw);
    const ssize_t n = libusb_get_device_list(raw, &listing->list);
    EXPECT_EQ(n, 1);
    return n == 1;
  }
};

std::string StringOf(libusb_device_handle* h, uint8_t index) {
  unsigned char text[256] = {};
  const int n = libusb_get_string_descriptor_ascii(h, index, text, sizeof text);
  return n < 0 ? std::string("error ") + libusb_error_name(n) : std::string(reinterpret_cast<char*>(text), n);
}

TEST_F(UsbDeviceTest, PresentsTheScannerIdentityAndLetsItsInterfaceBeClaimed) {
  libusb_context* raw = nullptr;
  ASSERT_EQ(libusb_init(&raw), 0);
  ContextPtr ctx(raw);
  libusb_device** list = nullptr;
  ASSERT_EQ(libusb_get_device_list(ctx.get(), &list), 1);
  libusb_device* dev = list[0];

  libusb_device_descriptor d{};
  ASSERT_EQ(libusb_get_device_descriptor(dev, &d), 0);
  EXPECT_EQ(d.idVendor, 0x0C43);
  EXPECT_EQ(d.idProduct, 0x0700);
  EXPECT_EQ(d.bNumConfigurations, 1);
  EXPECT_EQ(libusb_get_device_speed(dev), LIBUSB_SPEED_HIGH);

  libusb_config_descriptor* config = nullptr;
  ASSERT_EQ(libusb_get_config_descriptor(dev, 0, &config), 0);
  ASSERT_EQ(config->bNumInterfaces, 1);
  ASSERT_EQ(config->interface[0].num_altsetting, 1);
  const libusb_interface_descriptor& alt = config->interface[0].altsetting[0];
  EXPECT_EQ(alt.bInterfaceClass, 0xFF);
  ASSERT_EQ(alt.bNumEndpoints, 2);
  EXPECT_EQ(alt.endpoint[0].bEndpointAddress, 0x81);
  EXPECT_EQ(alt.endpoint[1].bEndpointAddress, 0x01);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(alt.endpoint[i].bmAttributes & 3, LIBUSB_TRANSFER_TYPE_BULK);
    EXPECT_EQ(alt.endpoint[i].wMaxPacketSize, 512);
  }
  const uint8_t interface_string = alt.iInterface;
  libusb_free_config_descriptor(config);

  libusb_device_handle* h = nullptr;
  ASSERT_EQ(libusb_open(dev, &h), 0);
  HandlePtr handle(h);
  libusb_free_device_list(list, 1);
  EXPECT_EQ(StringOf(h, d.iManufacturer), "TARN s.r.l.");
  EXPECT_EQ(StringOf(h, d.iProduct), "TARN Scanner");
  EXPECT_EQ(StringOf(h, interface_string), "Source/Sink");
  EXPECT_EQ(StringOf(h, 9), "error LIBUSB_ERROR_PIPE");
  // libusb asks no kernel driver on Windows, as its WinUSB back end does not.
#if defined(_WIN32)
  EXPECT_EQ(libusb_kernel_driver_active(h, 0), LIBUSB_ERROR_NOT_SUPPORTED);
#else
  EXPECT_EQ(libusb_kernel_driver_active(h, 0), 0);
#endif
  EXPECT_EQ(libusb_claim_interface(h, 0), 0);
  EXPECT_EQ(libusb_release_interface(h, 0), 0);
  EXPECT_EQ(libusb_release_interface(h, 0), LIBUSB_ERROR_NOT_FOUND);
}

// Look-alikes that discovery must pass over, listed before the scanner.
class LookAlikeTest : public UsbDeviceTest {
 protected:
  std::vector<ScannerOptions> Scanners() const override {
    std::vector<ScannerOptions> all(4, tarn::testing::TestScanner());
    all[0].identity.manufacturer = "TARN S.R.L.";
    all[1].identity.endpoints = {0x81, 0x82};
    all[2].identity.claim_errno = EBUSY;
    return all;  // all[3]: the scanner
  }
};

TEST_F(LookAlikeTest, AreListedInFixtureOrderWithTheirFlaws) {
  libusb_context* raw = nullptr;
  ASSERT_EQ(libusb_init(&raw), 0);
  ContextPtr ctx(raw);
  libusb_device** list = nullptr;
  ASSERT_EQ(libusb_get_device_list(ctx.get(), &list), 4);
  const struct {
    std::string manufacturer;
    std::vector<uint8_t> endpoints;
    int claim;
  } expected[] = {{"TARN S.R.L.", {0x81, 0x01}, 0},
                  {"TARN s.r.l.", {0x81, 0x82}, 0},
                  {"TARN s.r.l.", {0x81, 0x01}, LIBUSB_ERROR_BUSY},
                  {"TARN s.r.l.", {0x81, 0x01}, 0}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    libusb_device_descriptor d{};
    ASSERT_EQ(libusb_get_device_descriptor(list[i], &d), 0);
    EXPECT_EQ(d.idVendor, 0x0C43);
    libusb_config_descriptor* config = nullptr;
    ASSERT_EQ(libusb_get_config_descriptor(list[i], 0, &config), 0);
    const libusb_interface_descriptor& alt = config->interface[0].altsetting[0];
    std::vector<uint8_t> endpoints;
    for (int e = 0; e < alt.bNumEndpoints; ++e) endpoints.push_back(alt.endpoint[e].bEndpointAddress);
    libusb_free_config_descriptor(config);
    EXPECT_EQ(endpoints, expected[i].endpoints);
    libusb_device_handle* h = nullptr;
    ASSERT_EQ(libusb_open(list[i], &h), 0);
    HandlePtr handle(h);
    EXPECT_EQ(StringOf(h, d.iManufacturer), expected[i].manufacturer);
    EXPECT_EQ(libusb_claim_interface(h, 0), expected[i].claim);
  }
  libusb_free_device_list(list, 1);
}

TEST_F(UsbDeviceTest, FlawedScannersFailAtTheirStep) {
  struct Steps {
    int open = 0, manufacturer = 0, product = 0, config = 0, interface = 0, claim = 0, release = 0;
  };
  const struct {
    std::string keys;
    Steps expected;
  } cases[] = {
      {"open-fails=1", {.open = LIBUSB_ERROR_IO}},
      {"string-fails=manufacturer", {.manufacturer = LIBUSB_ERROR_PIPE}},
      {"string-fails=product/interface", {.product = LIBUSB_ERROR_PIPE, .interface = LIBUSB_ERROR_PIPE}},
      {"config-fails=1", {.config = LIBUSB_ERROR_IO}},
      {"claim-fails=EIO", {.claim = LIBUSB_ERROR_OTHER}},
      {"release-fails=EIO", {.release = LIBUSB_ERROR_OTHER}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    Listing listing;
    ASSERT_TRUE(PlugAndList(c.keys, &listing));
    libusb_device** list = listing.list;
    Steps seen;
    libusb_config_descriptor* config = nullptr;
    seen.config = libusb_get_config_descriptor(list[0], 0, &config);
    if (config != nullptr) libusb_free_config_descriptor(config);
    libusb_device_descriptor d{};
    libusb_get_device_descriptor(list[0], &d);
    libusb_device_handle* h = nullptr;
    seen.open = libusb_open(list[0], &h);
    if (seen.open == 0) {
      HandlePtr handle(h);
      auto failed = [&](uint8_t index) {
        unsigned char text[64];
        const int n = libusb_get_string_descriptor_ascii(h, index, text, sizeof text);
        return n < 0 ? n : 0;
      };
      seen.manufacturer = failed(d.iManufacturer);
      seen.product = failed(d.iProduct);
      seen.interface = failed(3);
      seen.claim = libusb_claim_interface(h, 0);
      if (seen.claim == 0) seen.release = libusb_release_interface(h, 0);
    }
    EXPECT_EQ(seen.open, c.expected.open);
    EXPECT_EQ(seen.manufacturer, c.expected.manufacturer);
    EXPECT_EQ(seen.product, c.expected.product);
    EXPECT_EQ(seen.config, c.expected.config);
    EXPECT_EQ(seen.interface, c.expected.interface);
    EXPECT_EQ(seen.claim, c.expected.claim);
    EXPECT_EQ(seen.release, c.expected.release);
  }
}

// The bus speed the device presents, and its bulk packet size there.
TEST_F(UsbDeviceTest, SpeedIsWhatTheBusReports) {
  const struct {
    const char* keys;
    int speed;
    uint16_t max_packet;
  } cases[] = {{"usb-speed=high", LIBUSB_SPEED_HIGH, 512},
               {"usb-speed=full", LIBUSB_SPEED_FULL, 64},
               {"usb-speed=unlimited", LIBUSB_SPEED_HIGH, 512}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    Listing listing;
    ASSERT_TRUE(PlugAndList(c.keys, &listing));
    EXPECT_EQ(libusb_get_device_speed(listing.list[0]), c.speed);
    EXPECT_EQ(libusb_get_max_packet_size(listing.list[0], 0x81), c.max_packet);
  }
}

TEST_F(UsbDeviceTest, ReadOfAnIdleScannerTimesOutAndTheScannerStillAnswers) {
  auto client = Open();
  ASSERT_TRUE(client);
  std::vector<uint8_t> frame;
  EXPECT_EQ(client->Read(&frame, wire::kFrameBufSize, 200), LIBUSB_ERROR_TIMEOUT);
  EXPECT_TRUE(frame.empty());
  ASSERT_EQ(client->SendRequest(1, 2, 0, {}), 0);
  Reply reply;
  ASSERT_EQ(client->ReceiveResponse(&reply), 0);
  EXPECT_EQ(reply.cmd_id, 2u);
}

TEST_F(UsbDeviceTest, StaleFramesWaitForTheFirstReadsAfterOpen) {
  PlugScanners({ScannerWithFaults({"stale=3:len=2"})});
  auto client = Open();
  ASSERT_TRUE(client);
  std::vector<uint8_t> frame;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(client->Read(&frame, wire::kFrameBufSize, 200), 0) << i;
    EXPECT_EQ(frame.size(), 46u);
  }
  EXPECT_EQ(client->Read(&frame, wire::kFrameBufSize, 200), LIBUSB_ERROR_TIMEOUT);
  EXPECT_TRUE(TraceLines().empty());
}

TEST_F(UsbDeviceTest, QueuedTransfersArriveAsTheyWereQueued) {
  auto client = Open();
  ASSERT_TRUE(client);
  QueueInTransfers({{1, 2, 3}, {}, std::vector<uint8_t>(600, 9)});
  const std::vector<std::vector<uint8_t>> expected = {{1, 2, 3}, {}, std::vector<uint8_t>(600, 9)};
  for (const auto& e : expected) {
    std::vector<uint8_t> got;
    ASSERT_EQ(client->Read(&got, wire::kFrameBufSize), 0);
    EXPECT_EQ(got, e);
  }
}

TEST_F(UsbDeviceTest, LargestFramesTravelAsOneTransferEachWay) {
  auto client = Open();
  ASSERT_TRUE(client);
  // The largest one-packet message fills a 2,097,664-byte frame exactly.
  const auto payload = test::Pattern(wire::kFirstPacketMaxData - wire::kLayer2HeaderSize);
  ASSERT_EQ(client->SendRequest(9, 1, static_cast<uint32_t>(payload.size()), payload), 0);
  std::vector<uint8_t> frame;
  ASSERT_EQ(client->Read(&frame, wire::kFrameBufSize), 0);
  ASSERT_EQ(frame.size(), wire::kFrameBufSize);
  const size_t data_at = wire::kFrameHeaderSize + wire::kFirstPacketHeaderSize + wire::kLayer2HeaderSize;
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), frame.begin() + data_at));
}

TEST_F(UsbDeviceTest, AnswerLongerThanTheReadBabblesOrCarriesOver) {
  const struct {
    InOverflow mode;
    int first_result;
    int second_result;
  } cases[] = {{InOverflow::kBabble, LIBUSB_ERROR_OVERFLOW, LIBUSB_ERROR_TIMEOUT},
               {InOverflow::kCarry, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    auto options = tarn::testing::TestScanner();
    options.identity.in_overflow = c.mode;
    PlugScanners({options});
    auto client = Open();
    ASSERT_TRUE(client);
    const test::OverflowReads reads = test::ReadAnAnswerLongerThanTheRead(*client);
    EXPECT_EQ(reads.first, c.first_result);
    EXPECT_EQ(reads.first_size, 116u);
    EXPECT_EQ(reads.second, c.second_result);
    EXPECT_EQ(reads.second_size, c.second_result == 0 ? 28u : 0u);
  }
}

TEST_F(UsbDeviceTest, UnplugEndsAPendingReadAndEveryTransferAfterIt) {
  auto client = Open();
  ASSERT_TRUE(client);
  EXPECT_EQ(test::StatusOfAReadPendingAcross(*client, [this] { Unplug(); }), LIBUSB_TRANSFER_NO_DEVICE);

  EXPECT_EQ(client->SendRequest(1, 1, 0, {}), LIBUSB_ERROR_NO_DEVICE);
  std::vector<uint8_t> frame;
  EXPECT_EQ(client->Read(&frame, 512), LIBUSB_ERROR_NO_DEVICE);

  // The remove uevent takes the scanner off libusb's list.
  ssize_t listed = -1;
  for (int i = 0; i < 100 && listed != 0; ++i) {
    libusb_device** list = nullptr;
    listed = libusb_get_device_list(client->context(), &list);
    libusb_free_device_list(list, 1);
    if (listed != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(listed, 0);
}

TEST_F(UsbDeviceTest, ReplugGivesANewDeviceThatALiveContextFinds) {
  auto client = Open();
  ASSERT_TRUE(client);
  Unplug();
  Replug();
  // The old handle stays dead; the context learns of the new device.
  EXPECT_EQ(client->SendRequest(1, 1, 0, {}), LIBUSB_ERROR_NO_DEVICE);
  std::vector<uint8_t> addresses;
  for (int i = 0; i < 100 && addresses.size() != 1; ++i) {
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(client->context(), &list);
    addresses.clear();
    for (ssize_t k = 0; k < n; ++k) addresses.push_back(libusb_get_device_address(list[k]));
    libusb_free_device_list(list, 1);
    if (addresses.size() != 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(addresses.size(), 1u);
  EXPECT_EQ(addresses[0], 3);
  client.reset();

  auto again = Open();
  ASSERT_TRUE(again);
  ASSERT_EQ(again->SendRequest(1, 2, 0, {}), 0);
  Reply reply;
  ASSERT_EQ(again->ReceiveResponse(&reply), 0);
  EXPECT_EQ(reply.cmd_id, 2u);
  EXPECT_EQ(TraceLines().size(), 2u);
}

// A scanner unplugged and plugged in again for hours: its device number goes
// round the bus's 2 to 127 as the kernel hands them out (libusb drops a
// device whose number does not fit in a byte), and a replugged device leaves
// nothing behind once the host has closed it: no sysfs entry, no listener,
// no descriptor (those of umockdev's testbed, on Linux).
TEST_F(UsbDeviceTest, ReplugsGoRoundTheBusNumbersAndLeaveNothingBehind) {
#if !defined(_WIN32)
  const std::string sysfs_devices = std::string(std::getenv("UMOCKDEV_DIR")) + "/sys/bus/usb/devices";
  int descriptors_at_start = -1;
#endif
  std::set<int> numbers;
  int previous = 0, wraps = 0;
  for (int i = 0; i < 300; ++i) {
    Replug();
    auto client = Open();
    ASSERT_TRUE(client) << "after " << i + 1 << " replugs";
    const int number = libusb_get_device_address(libusb_get_device(client->handle()));
    ASSERT_GE(number, 2);
    ASSERT_LE(number, 127);
    wraps += number < previous;
    previous = number;
    numbers.insert(number);
    client.reset();
    ASSERT_TRUE(WaitUntilClosedByHost());
#if !defined(_WIN32)
    if (i == 0) descriptors_at_start = OpenDescriptors();
#endif
  }
  EXPECT_EQ(numbers.size(), 126u);
  EXPECT_EQ(wraps, 2);
#if !defined(_WIN32)
  EXPECT_EQ(EntriesOf(sysfs_devices), 2);  // the scanner and its interface
  EXPECT_EQ(OpenDescriptors(), descriptors_at_start);
#endif
}

}  // namespace
}  // namespace tarn::vscanner
