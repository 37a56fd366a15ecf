// SPDX-License-Identifier: MIT
// An image through the library beside raw libusb bulk transfers of the same
// frames on the same handle, against the virtual scanner:
//  - TARNUSB_TransferImageSingle (its capture-control exchange and the image
//    exchange) against the same two exchanges by hand, for images of 64 KiB
//    to 4,750,090 bytes;
//  - the image exchange alone (what TARNUSB_TransferImageStream makes per
//    frame) against one raw request and its answer;
//  - a 4,750,090-byte upload through the command exchange against a raw
//    write of the same three frames and the read of the empty answer, once
//    without and once with the CRC-32 of the maintenance upload.
// The raw side reads every frame into one buffer and never copies it. Both
// sides run on the library's own device handle, with its libusb service
// thread handling events; a last table shows the raw side without that
// thread (its own libusb context, the library closed).
//
// Each figure is the median over interleaved runs (the order of the two
// sides swapped every run); the ratio is library / raw. Heap allocations are
// counted at malloc level for the whole process, the emulator's thread left
// out (it is the scanner, not the host).
//
//   build/bench/link/tarn-link-transfer-bench [runs [only]]
// `only`: the rows whose name starts with it (e.g. "image", "upload").
#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/link/raw_exchange.h"
#include "bench/virtual_scanner_main.h"
#include "link/device_command.h"
#include "link/tarn_device.h"
#include "tarn/tarnusb.h"
#include "tests/support/allocation_counter.h"
#include "wire/command_records.h"
#include "wire/link_codec.h"

namespace {

using namespace tarn;
using Clock = std::chrono::steady_clock;

constexpr uint8_t kUpload = 0x60;  // takes any request, answers nothing
constexpr uint64_t kBig = wire::kMaxExchangePayload;

// What the emulator answers with: the image size of the next capture.
uint32_t g_image_size = 0;
const std::vector<uint8_t>& ImageBytes() {
  static const std::vector<uint8_t> image = [] {
    std::vector<uint8_t> b(kBig);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7);
    return b;
  }();
  return image;
}

void InstallFirmware(vscanner::Firmware& firmware) {
  firmware.SetHandler(wire::kCaptureControl, [](const vscanner::Request&, vscanner::Response& r) {
    testing::ProcessMallocs::LeaveThisThreadOut();
    wire::CaptureControl reply;
    reply.flags = wire::kGeometryValid | wire::kSizeValid;
    reply.image_format = 1;
    reply.image_width = g_image_size;
    reply.image_height = 1;
    reply.image_size = g_image_size;
    r.payload.resize(wire::kCaptureControlSize);
    wire::Encode(reply, r.payload);
  });
  firmware.SetHandler(wire::kImageData, [](const vscanner::Request&, vscanner::Response& r) {
    testing::ProcessMallocs::LeaveThisThreadOut();
    r.payload.assign(ImageBytes().begin(), ImageBytes().begin() + g_image_size);
  });
  firmware.SetHandler(kUpload, [](const vscanner::Request&, vscanner::Response&) {
    testing::ProcessMallocs::LeaveThisThreadOut();
  });
}

using Raw = bench::RawExchange;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

struct Pair {
  double library_s = 0;
  double raw_s = 0;
  double ratio = 0;  // median of the runs' ratios
  bool ok = true;
};

// `runs` interleaved runs of `iterations` calls of each side.
Pair Measure(const std::function<bool()>& library, const std::function<bool()>& raw, int runs, int iterations) {
  Pair p;
  if (!library() || !raw()) {  // first-use costs stay out of the figures
    p.ok = false;
    return p;
  }
  std::vector<double> lib_times, raw_times, ratios;
  auto time = [&](const std::function<bool()>& f) {
    const auto t0 = Clock::now();
    for (int i = 0; i < iterations; ++i)
      if (!f()) p.ok = false;
    return std::chrono::duration<double>(Clock::now() - t0).count() / iterations;
  };
  for (int r = 0; r < runs && p.ok; ++r) {
    double l, w;
    if (r % 2) {
      w = time(raw);
      l = time(library);
    } else {
      l = time(library);
      w = time(raw);
    }
    lib_times.push_back(l);
    raw_times.push_back(w);
    ratios.push_back(l / w);
  }
  if (!p.ok) return p;
  p.library_s = Median(lib_times);
  p.raw_s = Median(raw_times);
  p.ratio = Median(ratios);
  return p;
}

// Heap allocations per call in steady state.
struct Allocations {
  double counted = 0;    // host: library, libusb, the benchmark's thread
  double scanner = 0;    // the emulator's thread
};
Allocations CountAllocations(const std::function<bool()>& f, int calls) {
  f();
  const auto start = testing::ProcessMallocs::Now();
  for (int i = 0; i < calls; ++i) f();
  const auto d = testing::ProcessMallocs::Now() - start;
  return {static_cast<double>(d.counted()) / calls, static_cast<double>(d.left_out) / calls};
}

int Iterations(uint64_t bytes) { return bytes >= 1000000 ? 4 : bytes >= 100000 ? 20 : 200; }

void PrintRow(const char* what, uint64_t bytes, const Pair& p, const char* goal) {
  if (!p.ok) {
    std::printf("%-34s %10llu  failed\n", what, static_cast<unsigned long long>(bytes));
    return;
  }
  std::printf("%-34s %10llu %10.3f %10.3f %8.3f %9.0f  %s\n", what, static_cast<unsigned long long>(bytes),
              p.library_s * 1e3, p.raw_s * 1e3, p.ratio, bytes / p.raw_s / 1e6, goal);
}

int RunAll(int runs, const std::string& only) {
  auto wanted = [&only](const char* what) { return std::string(what).rfind(only, 0) == 0; };
  TarnDevice* device = nullptr;
  if (TARNUSB_Initialize() != 0 || TARNUSB_OpenDevice(&device, nullptr) != 0) {
    std::fprintf(stderr, "cannot open the virtual scanner through the library\n");
    return 1;
  }
  Raw raw;
  raw.handle = device->usb_handle.get();
  raw.ep_in = device->ep_in;
  raw.ep_out = device->ep_out;

  std::vector<uint8_t> destination(kBig);
  std::vector<uint8_t> control_request(wire::kCaptureControlSize);
  wire::CaptureControl single;
  single.flags = wire::kSingleImage;
  wire::Encode(single, control_request);
  auto control_frames = Raw::Frames(wire::kCaptureControl, control_request, wire::kCaptureControlSize);

  std::printf("%d interleaved runs each; times in ms per call, median; ratio = library / raw (median of runs)\n\n",
              runs);
  std::printf("%-34s %10s %10s %10s %8s %9s  %s\n", "what", "bytes", "library", "raw", "ratio", "raw MB/s", "goal");

  const std::vector<uint64_t> sizes = {65536, 262144, 1000000, 2097620, 2300000, 3500000, kBig};
  for (const uint64_t size : sizes) {
    if (!wanted("TransferImageSingle")) break;
    g_image_size = static_cast<uint32_t>(size);
    auto image_frames = Raw::Frames(wire::kImageData, {}, static_cast<uint32_t>(size));
    auto library = [&] {
      uint32_t got = 0;
      return TARNUSB_TransferImageSingle(device, nullptr, static_cast<uint32_t>(size), destination.data(), &got) ==
                 0 &&
             got == size;
    };
    auto by_hand = [&] { return raw.Exchange(control_frames) && raw.Exchange(image_frames); };
    const bool goal_size = size == 1000000 || size == 2300000 || size == kBig;
    PrintRow("TransferImageSingle", size, Measure(library, by_hand, runs, Iterations(size)),
             goal_size ? "<= 1.02" : "");
  }
  for (const uint64_t size : {uint64_t{1000000}, uint64_t{2300000}, kBig}) {
    if (!wanted("image exchange")) break;
    g_image_size = static_cast<uint32_t>(size);
    auto image_frames = Raw::Frames(wire::kImageData, {}, static_cast<uint32_t>(size));
    auto library = [&] {
      uint64_t got = 0;
      return link::ExecuteDeviceCommand(device, wire::kImageData, nullptr, 0, false, destination.data(), size,
                                        &got) == 0 &&
             got == size;
    };
    auto by_hand = [&] { return raw.Exchange(image_frames); };
    PrintRow("image exchange (stream's)", size, Measure(library, by_hand, runs, Iterations(size)), "<= 1.02");
  }
  const std::vector<uint8_t> upload(kBig, 0x3C);
  auto upload_frames = Raw::Frames(kUpload, upload, 0);
  auto library_upload = [&] {
    uint64_t got = 0;
    return link::ExecuteDeviceCommand(device, kUpload, upload.data(), kBig, false, nullptr, 0, &got) == 0;
  };
  auto raw_upload = [&] { return raw.Exchange(upload_frames); };
  if (wanted("upload")) PrintRow("upload", kBig, Measure(library_upload, raw_upload, runs, Iterations(kBig)), "<= 1.03");
  // As the maintenance upload sends it: protected by a CRC-32, which the
  // library works out before the first packet goes.
  auto crc_frames = Raw::Frames(kUpload, upload, 0, true);
  auto library_crc_upload = [&] {
    uint64_t got = 0;
    return link::ExecuteDeviceCommand(device, kUpload, upload.data(), kBig, true, nullptr, 0, &got) == 0;
  };
  if (wanted("upload"))
    PrintRow("upload, CRC-protected", kBig,
             Measure(library_crc_upload, [&] { return raw.Exchange(crc_frames); }, runs, Iterations(kBig)), "");
  if (!only.empty()) {
    TARNUSB_CloseDevice(device);
    TARNUSB_Finalize();
    return 0;
  }

  std::printf("\nheap allocations per call, steady state, malloc level, whole process\n");
  std::printf("%-34s %10s %10s %10s\n", "what", "host", "raw host", "scanner");
  auto print_allocations = [](const char* what, const Allocations& lib, const Allocations& by_hand) {
    std::printf("%-34s %10.2f %10.2f %10.2f\n", what, lib.counted, by_hand.counted, lib.scanner);
  };
  {
    g_image_size = static_cast<uint32_t>(kBig);
    auto image_frames = Raw::Frames(wire::kImageData, {}, static_cast<uint32_t>(kBig));
    auto library = [&] {
      uint32_t got = 0;
      return TARNUSB_TransferImageSingle(device, nullptr, static_cast<uint32_t>(kBig), destination.data(), &got) ==
             0;
    };
    auto by_hand = [&] { return raw.Exchange(control_frames) && raw.Exchange(image_frames); };
    print_allocations("TransferImageSingle 4750090", CountAllocations(library, 50), CountAllocations(by_hand, 50));
    g_image_size = 0;
    auto empty_frames = Raw::Frames(kUpload, {}, 0);
    auto empty = [&] {
      uint64_t got = 0;
      return link::ExecuteDeviceCommand(device, kUpload, nullptr, 0, false, nullptr, 0, &got) == 0;
    };
    print_allocations("empty command exchange", CountAllocations(empty, 200),
                      CountAllocations([&] { return raw.Exchange(empty_frames); }, 200));
    print_allocations("upload 4750090", CountAllocations(library_upload, 20), CountAllocations(raw_upload, 20));
  }

  TARNUSB_CloseDevice(device);
  TARNUSB_Finalize();

  // The raw side alone in a libusb context of its own, no event thread.
  libusb_context* context = nullptr;
  if (libusb_init(&context) != 0) return 1;
  Raw own;
  own.handle = libusb_open_device_with_vid_pid(context, 0x0C43, 0x0700);
  if (own.handle == nullptr || libusb_claim_interface(own.handle, 0) != 0) {
    std::fprintf(stderr, "cannot open the scanner in a libusb context of its own\n");
    return 1;
  }
  std::printf("\nraw image exchange without an event thread (own libusb context), ms per call, median\n");
  for (const uint64_t size : {uint64_t{1000000}, uint64_t{2300000}, kBig}) {
    g_image_size = static_cast<uint32_t>(size);
    auto image_frames = Raw::Frames(wire::kImageData, {}, static_cast<uint32_t>(size));
    std::vector<double> times;
    own.Exchange(image_frames);
    for (int r = 0; r < runs; ++r) {
      const auto t0 = Clock::now();
      for (int i = 0; i < Iterations(size); ++i) own.Exchange(image_frames);
      times.push_back(std::chrono::duration<double>(Clock::now() - t0).count() / Iterations(size));
    }
    std::printf("%-34s %10llu %10.3f\n", "raw, no event thread", static_cast<unsigned long long>(size),
                Median(times) * 1e3);
  }
  libusb_release_interface(own.handle, 0);
  libusb_close(own.handle);
  libusb_exit(context);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const std::string only = argc > 2 ? argv[2] : "";
  return bench::WithVirtualScanner(argv, InstallFirmware, [runs, &only] { return RunAll(runs, only); });
}
