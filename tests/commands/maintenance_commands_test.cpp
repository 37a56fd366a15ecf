// SPDX-License-Identifier: MIT
// Uploads, network, device log, application status, generic commands and
// the authorisation of the privileged ones, against the virtual scanner.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#include <windows.h>
#endif

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/commands/command_fixture.h"
#include "tests/support/environment.h"
#include "tests/link/log_capture.h"
#include "wire/command_records.h"
#include "wire/link_codec.h"

namespace tarn::testing {
namespace {

constexpr uint32_t kMaxPackage = 4750084;

class MaintenanceTest : public CommandTest {
 protected:
  std::string TempFile(const std::vector<uint8_t>& bytes) {
    std::string name = ::testing::TempDir() + "tarn_firmware_XXXXXX";
    char* path = name.data();
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    if (!bytes.empty()) {
      EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    close(fd);
    files_.push_back(path);
    return path;
  }
  void TearDown() override {
    for (const std::string& f : files_) std::remove(f.c_str());
    CommandTest::TearDown();
  }
  void SetLog(const std::string& text) {
    commands().With([&](vscanner::ScannerState& s) {
      std::fill(s.log.begin(), s.log.end(), uint8_t{0});
      std::copy(text.begin(), text.end(), s.log.begin());
    });
  }

 private:
  std::vector<std::string> files_;
};

TEST_F(MaintenanceTest, FirmwareFileIsUploadedWhole) {
  const std::string path = TempFile({1, 2, 3, 4, 5});
  ASSERT_EQ(TARNUSB_UploadFirmwareFile(device(), path.c_str()), TARNUSB_OK);
  const auto uploads = NewRequests(wire::kUpload);
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].payload, Hex("0100 05000000 0102030405"));
  EXPECT_TRUE(uploads[0].crc_ok);
  EXPECT_EQ(commands().With([](vscanner::ScannerState& s) { return s.firmware_uploads; }), 1u);
}

TEST_F(MaintenanceTest, EmptyFirmwareFileUploadsAnEmptyPackage) {
  const std::string path = TempFile({});
  ASSERT_EQ(TARNUSB_UploadFirmwareFile(device(), path.c_str()), TARNUSB_OK);
  const auto uploads = NewRequests(wire::kUpload);
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].payload, Hex("0100 00000000"));
}

TEST_F(MaintenanceTest, FirmwareFileErrorsSendNothing) {
  EXPECT_EQ(TARNUSB_UploadFirmwareFile(device(), "/nonexistent/firmware.bin"), TARNUSB_E_FILE);
  EXPECT_EQ(TARNUSB_UploadFirmwareFile(device(), ::testing::TempDir().c_str()), TARNUSB_E_FILE);
  // Neither waits for a writer or a device: only a regular file is read.
#if defined(_WIN32)
  const std::string pipe = "\\\\.\\pipe\\tarn-firmware-pipe-" + ProcessId();
  const HANDLE server = CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  EXPECT_EQ(TARNUSB_UploadFirmwareFile(device(), pipe.c_str()), TARNUSB_E_FILE);
  CloseHandle(server);
  EXPECT_EQ(TARNUSB_UploadFirmwareFile(device(), "NUL"), TARNUSB_E_FILE);
#else
  const std::string fifo = ::testing::TempDir() + "tarn-firmware-fifo-" + ProcessId();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(TARNUSB_UploadFirmwareFile(device(), fifo.c_str()), TARNUSB_E_FILE);
  unlink(fifo.c_str());
  EXPECT_EQ(TARNUSB_UploadFirmwareFile(device(), "/dev/zero"), TARNUSB_E_FILE);
#endif
  EXPECT_TRUE(NewRequests().empty());
}

TEST_F(MaintenanceTest, LargestPackageIsSentAndOneByteMoreIsNot) {
  std::vector<uint8_t> package(kMaxPackage + 1);
  for (size_t i = 0; i < package.size(); ++i) package[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(TARNUSB_UploadFirmwareBuff(device(), package.data(), kMaxPackage), TARNUSB_OK);
  const auto [size, crc] = commands().With(
      [](vscanner::ScannerState& s) { return std::pair(s.last_package_size, s.last_package_crc); });
  EXPECT_EQ(size, kMaxPackage);
  EXPECT_EQ(crc, wire::Crc32Update(package.data(), kMaxPackage, 0));

  Mark();
  EXPECT_EQ(TARNUSB_UploadNewGUI(device(), package.data(), kMaxPackage + 1), TARNUSB_E_STATE);
  EXPECT_EQ(TARNUSB_UploadFirmwareBuff(device(), package.data(), kMaxPackage + 1), TARNUSB_E_STATE);
  EXPECT_TRUE(NewRequests().empty());
}

TEST_F(MaintenanceTest, PackagesAboveTheMessageLimitAreCutInTheLogAndRefused) {
  // 6 + n above 10,485,760 bytes: the exchange logs the cut and refuses the
  // size with nothing copied (the data pointer is never read past the small
  // buffer here) and nothing sent; a null handle is answered first.
  std::vector<uint8_t> small(16);
  const uint32_t n = 10485755;  // a 10,485,761-byte request
  const std::string file = ::testing::TempDir() + "tarn-huge-firmware-" + ProcessId();
  {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(ftruncate(fileno(f), n), 0);  // sparse
    std::fclose(f);
  }
  const std::string line = "WRN Parameter send_buff_size = 10485761 exceeds maximum value 10485760";
  Mark();
  for (const auto& upload : std::vector<std::function<uint32_t(TarnDevice*)>>{
           [&](TarnDevice* d) { return TARNUSB_UploadFirmwareBuff(d, small.data(), n); },
           [&](TarnDevice* d) { return TARNUSB_UploadNewGUI(d, small.data(), n); },
           [&](TarnDevice* d) { return TARNUSB_UploadFirmwareFile(d, file.c_str()); }}) {
    {
      link::testing::LogCapture log(TARNUSB_LOG_WRN);
      EXPECT_EQ(upload(nullptr), TARNUSB_E_NULL_HANDLE);
      EXPECT_TRUE(log.Lines().empty());
    }
    link::testing::LogCapture log(TARNUSB_LOG_WRN);
    EXPECT_EQ(upload(device()), TARNUSB_E_STATE);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{line});
  }
  unlink(file.c_str());
  EXPECT_TRUE(NewRequests().empty());
}

TEST_F(MaintenanceTest, UploadWithABadCrcIsRefusedByTheScanner) {
  // The scanner checks the request's CRC; the fault bends the reply's, which
  // the library must refuse in turn.
  AddFault("cmd=14:packet=bad-crc:count=1");
  const uint8_t package[] = {9, 8, 7};
  EXPECT_EQ(TARNUSB_UploadNewGUI(device(), package, sizeof package), TARNUSB_E_CRC);
}

TEST_F(MaintenanceTest, RestartLeavesTheScannerBusyWhileItBoots) {
  ASSERT_EQ(TARNUSB_RestartFirmware(device()), TARNUSB_OK);
  Mark();
  uint16_t led = 0;
  // The first requests meet a booting scanner; the exchange waits it out.
  ASSERT_EQ(TARNUSB_GetLedPanelSettings(device(), &led), TARNUSB_OK);
  EXPECT_EQ(NewRequests(wire::kGetLedPanel).size(), 1u + vscanner::kBootBusyRequests);
  EXPECT_EQ(commands().With([](vscanner::ScannerState& s) { return s.restarts; }), 1u);
}

TEST_F(MaintenanceTest, SetNetworkTextRules) {
  const std::string nineteen(19, 'n');
  const std::string twenty(20, 't');
  struct Case {
    const char* name;
    int32_t enable, select;
    const char *t1, *t2, *t3;
    uint32_t rc;
    const char* mode_and_texts;  // expected mode byte, then which texts arrive ("" = none)
  };
  const Case cases[] = {
      {"enabled, first mode", 1, 0, "10.0.0.5", "255.0.0.0", "scanner", TARNUSB_OK, "\x01"},
      {"enabled, second mode", 1, 5, "a", "b", nullptr, TARNUSB_OK, "\x02"},
      {"disabled still sends texts", 0, 1, "a", "b", "c", TARNUSB_OK, "\xF0"},
      {"nineteen characters", 1, 0, nineteen.c_str(), "b", nineteen.c_str(), TARNUSB_OK, "\x01"},
      {"twenty characters", 1, 0, twenty.c_str(), "b", nullptr, TARNUSB_E_ARGUMENT, nullptr},
      {"twenty in the third", 1, 0, nullptr, nullptr, twenty.c_str(), TARNUSB_E_ARGUMENT, nullptr},
      {"first text alone", 1, 0, "a", nullptr, nullptr, TARNUSB_OK, "\x01"},
      {"second text empty", 1, 0, "a", "", nullptr, TARNUSB_OK, "\x01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mark();
    EXPECT_EQ(TARNUSB_SetNetwork(device(), c.enable, c.select, c.t1, c.t2, c.t3), c.rc);
    const auto sent = NewRequests(wire::kSetNetwork);
    if (c.rc != TARNUSB_OK) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    std::vector<uint8_t> expected(61, 0);
    expected[0] = static_cast<uint8_t>(c.mode_and_texts[0]);
    const bool pair = c.t1 && c.t2 && *c.t1 && *c.t2;
    if (pair) std::memcpy(&expected[1], c.t1, std::strlen(c.t1));
    if (pair) std::memcpy(&expected[21], c.t2, std::strlen(c.t2));
    if (c.t3) std::memcpy(&expected[41], c.t3, std::strlen(c.t3));
    EXPECT_EQ(sent[0].payload, expected);
  }
}

TEST_F(MaintenanceTest, NetworkStatusReadsBack) {
  ASSERT_EQ(TARNUSB_SetNetwork(device(), 1, 0, "10.1.2.3", "255.255.0.0", "bench-7"), TARNUSB_OK);
  uint8_t mode = 0, o[4] = {};
  char text[20];
  std::memset(text, 'x', sizeof text);
  ASSERT_EQ(TARNUSB_GetIP(device(), &mode, text, &o[0], &o[1], &o[2], &o[3]), TARNUSB_OK);
  EXPECT_EQ(mode, 1);
  EXPECT_STREQ(text, "bench-7");
  EXPECT_EQ(std::vector<uint8_t>(o, o + 4), (std::vector<uint8_t>{10, 1, 2, 3}));
}

TEST_F(MaintenanceTest, UnterminatedNetworkTextIsCutToTheField) {
  commands().With([](vscanner::ScannerState& s) {
    s.network_text_override.fill('Z');
    s.use_network_text_override = true;
  });
  uint8_t mode = 0, o = 0;
  char text[21];
  std::memset(text, 'x', sizeof text);
  ASSERT_EQ(TARNUSB_GetIP(device(), &mode, text, &o, &o, &o, &o), TARNUSB_OK);
  EXPECT_EQ(std::string(text), std::string(19, 'Z'));
  EXPECT_EQ(text[20], 'x') << "nothing written past the 20-byte field";
}

TEST_F(MaintenanceTest, LogNeedsRoomForItsTerminator) {
  SetLog("0123456789");
  std::vector<char> out(11, 'x');
  EXPECT_EQ(TARNUSB_GetLog(device(), out.data(), 10), TARNUSB_E_MEMORY);
  EXPECT_EQ(out[0], 'x');
  ASSERT_EQ(TARNUSB_GetLog(device(), out.data(), 11), TARNUSB_OK);
  EXPECT_STREQ(out.data(), "0123456789");
  EXPECT_EQ(NewRequests(wire::kGetLog)[0].recv_buff_size, 32000u);
}

TEST_F(MaintenanceTest, UnterminatedLogIsCutToTheBuffer) {
  commands().With([](vscanner::ScannerState& s) { std::fill(s.log.begin(), s.log.end(), uint8_t{'L'}); });
  std::vector<char> out(32001, 'x');
  EXPECT_EQ(TARNUSB_GetLog(device(), out.data(), 31999), TARNUSB_E_MEMORY);
  ASSERT_EQ(TARNUSB_GetLog(device(), out.data(), 32000), TARNUSB_OK);
  EXPECT_EQ(std::strlen(out.data()), 31999u);
  EXPECT_EQ(out[32000], 'x');
}

TEST_F(MaintenanceTest, CleanLogEmptiesIt) {
  ASSERT_EQ(TARNUSB_CleanLog(device()), TARNUSB_OK);
  char out[8] = "xxxxxxx";
  ASSERT_EQ(TARNUSB_GetLog(device(), out, sizeof out), TARNUSB_OK);
  EXPECT_STREQ(out, "");
}

TEST_F(MaintenanceTest, ApplicationStatusIgnoresTheAuthFieldOfTheReply) {
  uint32_t s1 = 0xFFFFFFFF;
  uint8_t s2 = 0;
  uint16_t s3 = 0, s4 = 0;
  commands().With([](vscanner::ScannerState& s) {
    s.status_byte_1 = 0xFE;
    s.status_byte_2 = 2;
    s.status_word_1 = 0x0304;
    s.status_word_2 = 0x0506;
  });
  AddFault("cmd=26:pad=0");
  ASSERT_EQ(TARNUSB_GetApplicationStatus(device(), &s1, &s2, &s3, &s4), TARNUSB_OK);
  EXPECT_EQ(s1, 0xFEu);
  EXPECT_EQ(s2, 2);
  EXPECT_EQ(s3, 0x0304);
  EXPECT_EQ(s4, 0x0506);
}

// ---- authorisation -------------------------------------------------------

class AuthorisationTest : public CommandTest {
 protected:
  struct Privileged {
    const char* name;
    uint32_t (*call)(TarnDevice*);
  };
  static constexpr Privileged kPrivileged[] = {
      {"Reboot", [](TarnDevice* d) { return TARNUSB_Reboot(d); }},
      {"SetApplicationStatus", [](TarnDevice* d) { return TARNUSB_SetApplicationStatus(d, 9, 8, 7, 6); }},
      {"SendGenericCommand", [](TarnDevice* d) { return TARNUSB_SendGenericCommand(d, 1, 2); }},
  };
};

TEST_F(AuthorisationTest, AcceptedWithTheLastChallenge) {
  for (const Privileged& p : kPrivileged) {
    SCOPED_TRACE(p.name);
    FetchChallenge();
    EXPECT_EQ(p.call(device()), TARNUSB_OK);
  }
  commands().With([](vscanner::ScannerState& s) {
    EXPECT_EQ(s.reboots, 1u);
    EXPECT_EQ(s.status_byte_1, 9);
    EXPECT_EQ(s.status_word_2, 6);
    EXPECT_EQ(s.generic_code, 1u);
    EXPECT_EQ(s.generic_parameter, 2u);
  });
}

TEST_F(AuthorisationTest, RefusedWithoutAChallenge) {
  // No challenge since initialisation: the response is computed from zeros.
  for (const Privileged& p : kPrivileged) {
    SCOPED_TRACE(p.name);
    Mark();
    EXPECT_EQ(p.call(device()), TARNUSB_E_DEVICE_STATUS);
    const auto sent = NewRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::vector<uint8_t>(sent[0].payload.begin(), sent[0].payload.begin() + 16),
              AuthFor(std::vector<uint8_t>(16, 0)));
  }
}

TEST_F(AuthorisationTest, RefusedWithAStaleChallenge) {
  for (const Privileged& p : kPrivileged) {
    SCOPED_TRACE(p.name);
    const std::vector<uint8_t> kept = FetchChallenge();
    // The scanner issues a newer challenge, but its reply is one byte short:
    // the library keeps the old one.
    AddFault("cmd=13:trim=1:count=1");
    std::vector<uint8_t> fresh(16, 0xEE);
    EXPECT_EQ(TARNUSB_GetRandom(device(), fresh.data()), TARNUSB_E_RESPONSE);
    EXPECT_EQ(fresh, std::vector<uint8_t>(16, 0xEE));
    Mark();
    EXPECT_EQ(p.call(device()), TARNUSB_E_DEVICE_STATUS);
    const auto sent = NewRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::vector<uint8_t>(sent[0].payload.begin(), sent[0].payload.begin() + 16), AuthFor(kept));
  }
}

TEST_F(AuthorisationTest, AChallengeServesOnePrivilegedRequest) {
  FetchChallenge();
  EXPECT_EQ(TARNUSB_SendGenericCommand(device(), 1, 1), TARNUSB_OK);
  EXPECT_EQ(TARNUSB_SendGenericCommand(device(), 1, 2), TARNUSB_E_DEVICE_STATUS);
}

class WrongKeyTest : public AuthorisationTest {
 protected:
  vscanner::CommandConfig Config() const override {
    vscanner::CommandConfig config;
    config.key[0] ^= 0x80;
    return config;
  }
};

TEST_F(WrongKeyTest, ScannerWithAnotherKeyRefuses) {
  for (const Privileged& p : kPrivileged) {
    SCOPED_TRACE(p.name);
    FetchChallenge();
    EXPECT_EQ(p.call(device()), TARNUSB_E_DEVICE_STATUS);
  }
}

}  // namespace
}  // namespace tarn::testing
