// SPDX-License-Identifier: MIT
// The command exchange end to end: through the real libusb to the virtual
// scanner, with its faults at every layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tests/support/environment.h"
#include "tests/link/link_device_fixture.h"
#include "tests/link/log_capture.h"
#include "wire/link_codec.h"

namespace tarn::link {
namespace {

using testing::LinkDeviceTest;
using testing::LogCapture;

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 9));
  return v;
}

class ExchangeTest : public LinkDeviceTest {
 protected:
  void SetUp() override {
    LinkDeviceTest::SetUp();
    if (!HasFatalFailure()) Start();
  }
};

TEST_F(ExchangeTest, EmptyCommandIsATenByteRequest) {
  const uint32_t id = NextCmdId();
  uint64_t received = 77;
  EXPECT_EQ(Command(0x21, nullptr, 0, nullptr, 0, &received), TARNUSB_OK);
  EXPECT_EQ(received, 0u);
  EXPECT_EQ(TraceLines(), (std::vector<std::string>{
                              "> cmd=33 id=" + std::to_string(id) + " recv=0 len=0 crc=0 data=",
                              "< cmd=33 id=" + std::to_string(id) + " status=0 len=0 data="}));
}

TEST_F(ExchangeTest, CrcProtectedRequestArrivesChecked) {
  const auto payload = Pattern(1000, 4);
  EXPECT_EQ(Command(0x22, payload.data(), payload.size(), nullptr, 0, nullptr, true), TARNUSB_OK);
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  std::vector<uint8_t> message(10);
  wire::EncodeLayer2Header({0x22, requests[0].cmd_id, 0}, message);
  message.insert(message.end(), payload.begin(), payload.end());
  EXPECT_EQ(requests[0].crc, wire::Crc32Update(message.data(), message.size(), 0));
  EXPECT_TRUE(requests[0].crc_ok);
}

TEST_F(ExchangeTest, MessagesOfSeveralPacketsBothWays) {
  // 2,097,621 payload bytes make a 2,097,631-byte message: two packets;
  // 4,750,090 make three.
  for (uint64_t size : {uint64_t{2097620}, uint64_t{2097621}, wire::kMaxExchangePayload}) {
    SCOPED_TRACE(size);
    const auto payload = Pattern(size, static_cast<uint8_t>(size));
    std::vector<uint8_t> echo(size);
    uint64_t received = 0;
    ASSERT_EQ(Command(0x23, payload.data(), size, echo.data(), size, &received), TARNUSB_OK);
    EXPECT_EQ(received, size);
    EXPECT_TRUE(echo == payload);
    EXPECT_EQ(Requests().back().payload.size(), size);
  }
}

TEST_F(ExchangeTest, SizesAboveTheMessageBufferSendNothing) {
  static std::vector<uint8_t> big(wire::kMaxExchangePayload + 1);
  EXPECT_EQ(Command(0x24, big.data(), big.size(), nullptr, 0), TARNUSB_E_STATE);
  EXPECT_EQ(Command(0x24, nullptr, 0, big.data(), big.size()), TARNUSB_E_STATE);
  {
    LogCapture log(TARNUSB_LOG_WRN);
    EXPECT_EQ(Command(0x24, big.data(), 20000000, nullptr, 0), TARNUSB_E_STATE);
    EXPECT_EQ(log.Lines(),
              std::vector<std::string>{"WRN Parameter send_buff_size = 20000000 exceeds maximum value 10485760"});
  }
  EXPECT_TRUE(TraceLines().empty());
}

TEST_F(ExchangeTest, ReceivedSizeReportsWhatTheScannerSent) {
  firmware().SetHandler(0x25, [](const vscanner::Request&, vscanner::Response& r) { r.payload = Pattern(100, 1); });
  std::vector<uint8_t> buf(80, 0xCC);
  uint64_t received = 0;
  LogCapture log(TARNUSB_LOG_WRN);
  EXPECT_EQ(Command(0x25, nullptr, 0, buf.data(), 72, &received), TARNUSB_OK);
  EXPECT_EQ(received, 100u);
  const auto want = Pattern(100, 1);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 72, want.begin()));
  EXPECT_EQ(buf[72], 0xCC);
  EXPECT_EQ(log.Lines(),
            (std::vector<std::string>{
                "WRN Provided buffer is too small to contain all the data actually received as layer-1 paylod, "
                "received = 110, buffer-length = 82",
                "WRN Provided buffer is too small to contain all the data actually received as layer-2 paylod, "
                "received = 100, buffer-length = 72"}));
}

TEST_F(ExchangeTest, AnswersInPacketsOfEverySizeArriveWholeWithTheirCrc) {
  // Packets shorter than, as long as and longer than the headers in front
  // of them, and three whole frames; all with a CRC.
  struct Case {
    uint64_t payload;
    int64_t split;  // 0: whole packets
  };
  for (const Case c : {Case{100, 1}, Case{100, 7}, Case{100, 17}, Case{100, 18}, Case{100, 19}, Case{5000, 1000},
                       Case{wire::kMaxExchangePayload, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.payload << " split " << c.split);
    firmware().ClearFaults();
    firmware().SetHandler(0x27, [c](const vscanner::Request&, vscanner::Response& r) {
      r.payload = Pattern(c.payload, static_cast<uint8_t>(c.split));
    });
    AddFault("packet=crc");
    if (c.split) AddFault("split=" + std::to_string(c.split));
    std::vector<uint8_t> buf(c.payload);
    uint64_t received = 0;
    ASSERT_EQ(Command(0x27, nullptr, 0, buf.data(), buf.size(), &received), TARNUSB_OK);
    EXPECT_EQ(received, c.payload);
    EXPECT_TRUE(buf == Pattern(c.payload, static_cast<uint8_t>(c.split)));
  }
}

TEST_F(ExchangeTest, ShortBufferTakesTheFirstBytesOfAnAnswerOfSeveralPackets) {
  firmware().SetHandler(0x28, [](const vscanner::Request&, vscanner::Response& r) { r.payload = Pattern(5000, 5); });
  AddFault("split=1000");
  std::vector<uint8_t> buf(2516, 0xCC);
  uint64_t received = 0;
  EXPECT_EQ(Command(0x28, nullptr, 0, buf.data(), 2500, &received), TARNUSB_OK);
  EXPECT_EQ(received, 5000u);
  const auto want = Pattern(5000, 5);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 2500, want.begin()));
  EXPECT_EQ(std::count(buf.begin() + 2500, buf.end(), 0xCC), 16);
}

// ---- an answer of several packets that fails late leaves recv_buff as it was

struct LateFault {
  const char* name;
  uint64_t payload;  // answer payload bytes
  std::vector<std::string> rules;
  uint32_t result;
  uint64_t recv = 0;  // recv_buff_size; 0: the payload's
};

void PrintTo(const LateFault& f, std::ostream* os) { *os << f.name; }

class LateFaultTest : public ExchangeTest, public ::testing::WithParamInterface<LateFault> {};

TEST_P(LateFaultTest, LeavesTheCallersBufferUntouched) {
  const LateFault& f = GetParam();
  firmware().SetHandler(0x26, [&f](const vscanner::Request&, vscanner::Response& r) {
    r.payload = Pattern(f.payload, 3);
  });
  for (const std::string& rule : f.rules) AddFault(rule);
  std::vector<uint8_t> buf(f.recv ? f.recv : f.payload, 0xCC);
  EXPECT_EQ(Command(0x26, nullptr, 0, buf.data(), buf.size()), f.result);
  EXPECT_EQ(std::count(buf.begin(), buf.end(), 0xCC), static_cast<ptrdiff_t>(buf.size()));
}

// 5,000 payload bytes in packets of at most 1,000 message bytes make six
// packets; 4,750,090 bytes make three whole frames.
const LateFault kLateFaults[] = {
    {"WrongCrc", 5000, {"split=1000", "packet=bad-crc"}, TARNUSB_E_CRC},
    {"WrongCrcOfThreeWholeFrames", wire::kMaxExchangePayload, {"packet=bad-crc"}, TARNUSB_E_CRC},
    {"WrongCrcIntoAShorterBuffer", 5000, {"split=1000", "packet=bad-crc"}, TARNUSB_E_CRC, 2500},
    {"WrongCrcOfPacketsShorterThanTheirHeaders", 300, {"split=7", "packet=bad-crc"}, TARNUSB_E_CRC},
    {"DeviceStatus", 5000, {"split=1000", "status=3"}, TARNUSB_E_DEVICE_STATUS},
    {"ForeignCmdId", 5000, {"split=1000", "reply=foreign-id"}, TARNUSB_E_RESPONSE},
    {"SequenceGapInTheFifthPacket", 5000, {"split=1000", "packet=seq-gap:at=4"}, TARNUSB_E_PACKET},
    {"FcsOfTheLastFrame", 5000, {"split=1000", "frame=fcs:at=5"}, TARNUSB_E_FRAME},
    {"LastOfThreeWholeFramesCut", wire::kMaxExchangePayload, {"frame=cut:at=2:len=1000"}, TARNUSB_E_FRAME},
};

INSTANTIATE_TEST_SUITE_P(Link, LateFaultTest, ::testing::ValuesIn(kLateFaults),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- faults at every layer, on an empty command (a 44-byte answer frame) --

struct Fault {
  const char* name;
  const char* rule;
  uint32_t result;
  // The log lines at threshold WRN, given the command's cmd_id.
  std::function<std::vector<std::string>(uint32_t id)> lines;
};

void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

std::function<std::vector<std::string>(uint32_t)> Lines(std::vector<std::string> lines) {
  return [lines](uint32_t) { return lines; };
}

class LinkFaultTest : public ExchangeTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(LinkFaultTest, ShowsAsCodeAndLogLine) {
  const Fault& f = GetParam();
  AddFault(f.rule);
  const uint32_t id = NextCmdId();
  LogCapture log(TARNUSB_LOG_WRN);
  EXPECT_EQ(Command(0x21, nullptr, 0, nullptr, 0), f.result);
  EXPECT_EQ(log.Lines(), f.lines(id));
}

const Fault kFaults[] = {
    {"FrameShort", "frame=short", TARNUSB_E_FRAME,
     Lines({"ERR Invalid L0 frame received : frame too short, len = 5"})},
    {"FrameStub", "frame=stub", TARNUSB_E_FRAME,
     Lines({"ERR Invalid L0 frame received : payload length mismatch, header-length = 32, effective-length = -2"})},
    {"FrameCut", "frame=cut:len=30", TARNUSB_E_FRAME,
     Lines({"ERR Invalid L0 frame received : payload length mismatch, header-length = 32, effective-length = 18"})},
    {"FrameMarker", "frame=bad-marker", TARNUSB_E_FRAME,
     Lines({"ERR Invalid L0 frame received : start-of-frame marker mismatch, received = { 0x02, 0x10 }"})},
    {"FrameLength", "frame=length-mismatch", TARNUSB_E_FRAME,
     Lines({"ERR Invalid L0 frame received : payload length mismatch, header-length = 33, effective-length = 32"})},
    {"FrameFcs", "frame=fcs", TARNUSB_E_FRAME,
     Lines({"ERR Invalid L0 frame received : fcs mismatch, header-fcs = 0xBEEF, computed-fcs = 0x0000"})},
    {"FrameTrailing", "frame=trailing", TARNUSB_OK,
     Lines({"WRN Unexpected data after the end of a valid L0 frame, extra-bytes = 3"})},
    {"FrameType", "frame=wrong-type", TARNUSB_E_PACKET,
     Lines({"ERR Received wrong layer-1 packet type, expected-type = 1, received-type = 2"})},
    {"PacketRunt", "packet=runt", TARNUSB_E_PACKET,
     Lines({"ERR Received layer-1 runt packet, min-expected-length = 22, received-len = 11"})},
    {"PacketSeqGap", "packet=seq-gap", TARNUSB_E_PACKET,
     Lines({"ERR Received out-of-sequence layer-1 packet type, expected-seq = 1, received-seq = 2"})},
    {"PacketLength", "packet=length-mismatch", TARNUSB_E_PACKET,
     Lines({"ERR Received size-mismatched layer-1 packet type, header-len = 11, received-len = 10"})},
    {"PacketTotal", "packet=total-mismatch", TARNUSB_E_PACKET,
     Lines({"ERR The sum of lengths of sequence packets mismatches the expected length, expected-length = 11, "
            "computed-length = 10"})},
    {"PacketCountZero", "packet=count0", TARNUSB_OK, Lines({})},
    {"PacketCrc", "packet=crc", TARNUSB_OK, Lines({})},
    {"PacketRequestType", "packet=request-type", TARNUSB_E_RESPONSE,
     Lines({"ERR Received wrong layer-1 packet type, expected-type = 2, received-type = 1"})},
    {"ReplyForeignCmd", "reply=foreign-cmd", TARNUSB_E_RESPONSE,
     Lines({"ERR Received wrong response type, expected-cmd_type = 33, received-cmd_type = 34"})},
    {"ReplyForeignId", "reply=foreign-id", TARNUSB_E_RESPONSE,
     [](uint32_t id) {
       return std::vector<std::string>{"ERR Received wrong command-id, expected-cmd_id = " + std::to_string(id) +
                                       ", received-cmd_id = " + std::to_string(id + 1)};
     }},
    {"ReplyShortHeader", "reply=short-header", TARNUSB_E_RESPONSE,
     Lines({"ERR Received too short layer-1 packet, header-length = 10, received-length = 5"})},
    {"StatusRefused", "status=3", TARNUSB_E_DEVICE_STATUS,
     Lines({"WRN Received non-zero Device status code, dev_status = 3"})},
    {"Unplug", "unplug", TARNUSB_E_NO_DEVICE, Lines({"ERR Errore receiving L0 frame, err = -4"})},
};

INSTANTIATE_TEST_SUITE_P(Link, LinkFaultTest,
                         ::testing::ValuesIn(kFaults),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(ExchangeTest, BadCrcIsRefusedAfterTheWarning) {
  AddFault("packet=bad-crc");
  LogCapture log(TARNUSB_LOG_WRN);
  EXPECT_EQ(Command(0x21, nullptr, 0, nullptr, 0), TARNUSB_E_CRC);
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("WRN Receied packet has mismatching CRC32, expected-crc = ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "ERR Received layer-1 packet with wrong CRC32");
}

TEST_F(ExchangeTest, ForeignPacketIdInAContinuation) {
  AddFault("packet=foreign-id");
  LogCapture log(TARNUSB_LOG_WRN);
  EXPECT_EQ(Command(0x21, nullptr, 0, nullptr, 0), TARNUSB_E_PACKET);
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  unsigned expected = 0, received = 0;
  ASSERT_EQ(std::sscanf(lines[0].c_str(), "ERR Received unexpected packet-id, expected-id = %u, received-id = %u",
                        &expected, &received),
            2)
      << lines[0];
  EXPECT_EQ(received, expected + 1);
}

TEST_F(ExchangeTest, ValidFramesShowAtDebugLevelOnly) {
  {
    LogCapture log(TARNUSB_LOG_INFO);
    EXPECT_EQ(Command(0x21, nullptr, 0, nullptr, 0), TARNUSB_OK);
    EXPECT_TRUE(log.Lines().empty());
  }
  LogCapture log(TARNUSB_LOG_DBG);
  EXPECT_EQ(Command(0x21, nullptr, 0, nullptr, 0), TARNUSB_OK);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"DBG Valid L0 frame received, type = 1, length = 32"});
}

TEST_F(ExchangeTest, LateAnswerOfAFailedExchangeIsRejectedByItsId) {
  AddFault("any:frame=bad-marker:count=1");
  EXPECT_EQ(Command(0x21, nullptr, 0, nullptr, 0), TARNUSB_E_FRAME);
  EXPECT_EQ(Command(0x21, nullptr, 0, nullptr, 0), TARNUSB_OK);  // the next exchange starts afresh
}

// ---- busy retry, with the pauses on a clock the test drives -------------

class FakeClock final : public platform::Clock {
 public:
  uint32_t TickCount() override { return now.load(); }
  void Sleep(uint32_t ms) override {
    pauses.push_back(ms);
    now += ms;
  }
  std::atomic<uint32_t> now{0};
  std::vector<uint32_t> pauses;
};

class BusyTest : public ExchangeTest {
 protected:
  void SetUp() override {
    ExchangeTest::SetUp();
    platform::SetClockForTesting(&clock_);
  }
  void TearDown() override {
    platform::SetClockForTesting(nullptr);
    ExchangeTest::TearDown();
  }
  FakeClock clock_;
};

TEST_F(BusyTest, AlwaysBusyIsAsked32TimesOver10560Ms) {
  AddFault("cmd=33:busy=1000");
  LogCapture log(TARNUSB_LOG_WRN);
  EXPECT_EQ(Command(0x21, nullptr, 0, nullptr, 0), TARNUSB_E_DEVICE_STATUS);
  EXPECT_EQ(Requests().size(), 32u);
  EXPECT_EQ(clock_.now, 10560u);
  ASSERT_EQ(clock_.pauses.size(), 32u);
  EXPECT_EQ(clock_.pauses.front(), 20u);
  EXPECT_EQ(clock_.pauses.back(), 640u);
  const auto lines = log.Lines();
  EXPECT_EQ(lines.size(), 32u);
  EXPECT_EQ(lines.front(), "WRN Received non-zero Device status code, dev_status = 10");
}

TEST_F(BusyTest, BusyOnceThenDoneAfterOnePause) {
  AddFault("cmd=33:busy=1");
  EXPECT_EQ(Command(0x21, nullptr, 0, nullptr, 0), TARNUSB_OK);
  EXPECT_EQ(Requests().size(), 2u);
  EXPECT_EQ(clock_.pauses, std::vector<uint32_t>{20});
}

// ---- unplug and the monitor ----------------------------------------------

TEST_F(ExchangeTest, UnplugWhileWaitingForTheAnswerEndsWith204) {
  AddFault("drop");
  UnplugOnceAnswered(1);  // the request arrived; the answer never comes
  EXPECT_EQ(Command(0x21, nullptr, 0, nullptr, 0), TARNUSB_E_NO_DEVICE);
  EXPECT_EQ(Command(0x21, nullptr, 0, nullptr, 0), TARNUSB_E_NO_DEVICE);
}

TEST_F(ExchangeTest, PacketCountTheTotalCannotFillIsRefusedWithoutWaiting) {
  AddFault("packet=count65535");
  UnplugOnceAnswered(2);  // ends the wait should the count be believed
  LogCapture log(TARNUSB_LOG_WRN);
  EXPECT_EQ(Command(0x21, nullptr, 0, nullptr, 0), TARNUSB_E_PACKET);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"ERR Received layer-1 packet count that cannot carry the total "
                                                  "length, packet-count = 65535, total-length = 10"});
}

TEST_F(ExchangeTest, LengthFieldWithTheTopBitSetPrintsSigned) {
  AddFault("drop:count=1");
  QueueInTransfers({{0x10, 0x02, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}});
  LogCapture log(TARNUSB_LOG_WRN);
  EXPECT_EQ(Command(0x21, nullptr, 0, nullptr, 0), TARNUSB_E_FRAME);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"ERR Invalid L0 frame received : payload length mismatch, "
                                                  "header-length = -1, effective-length = 2"});
}

// ---- a scanner that stops answering ---------------------------------------

// Bulk transfers wait at most TARN_TRANSFER_TIMEOUT_MS, here 500 ms.
class SilentScannerTest : public LinkDeviceTest {
 protected:
  void SetUp() override {
    tarn::testing::SetEnv(kTransferTimeoutVariable, "500");
    LinkDeviceTest::SetUp();
    if (!HasFatalFailure()) Start();
  }
  void TearDown() override {
    LinkDeviceTest::TearDown();
    tarn::testing::UnsetEnv(kTransferTimeoutVariable);
  }
};

TEST_F(SilentScannerTest, NoAnswerTimesOutWith207AndTheNextExchangeWorks) {
  AddFault("any:drop:count=1");
  {
    LogCapture log(TARNUSB_LOG_WRN);
    EXPECT_EQ(Command(0x21, nullptr, 0, nullptr, 0), TARNUSB_E_TIMEOUT);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"ERR Errore receiving L0 frame, err = -7"});
  }
  const uint8_t ping[] = {4, 5, 6};
  uint8_t echo[3] = {};
  EXPECT_EQ(Command(0x22, ping, 3, echo, 3), TARNUSB_OK);
  EXPECT_EQ(std::vector<uint8_t>(echo, echo + 3), std::vector<uint8_t>(ping, ping + 3));
}

TEST_F(SilentScannerTest, AnswerAfterTheTimeOutIsPurgedBeforeTheNextExchange) {
  // Ready 1.5 s after the request, well after the 500 ms time-out however
  // slowly the host gets to its read. The next exchange starts when the late
  // answer is surely waiting, so the purge that opens it finds the answer.
  AddFault("cmd=33:delay=1500:count=1");
  EXPECT_EQ(Command(0x21, nullptr, 0, nullptr, 0), TARNUSB_E_TIMEOUT);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  LogCapture log(TARNUSB_LOG_DBG);
  EXPECT_EQ(Command(0x22, nullptr, 0, nullptr, 0), TARNUSB_OK);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"DBG Layer0_ReceivePurge : 44 bytes discarded",
                                                   "DBG Valid L0 frame received, type = 1, length = 32"}));
}

TEST_F(SilentScannerTest, ZeroWaitsWithoutLimit) {
  TARNUSB_CloseDevice(device_);
  device_ = nullptr;
  TARNUSB_Finalize();
  tarn::testing::SetEnv(kTransferTimeoutVariable, "0");
  ASSERT_NO_FATAL_FAILURE(Start());
  AddFault("any:drop:count=1");
  // Well past the 500 ms that the limit was: only the unplug ends the wait.
  std::thread unplug([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    Unplug();
  });
  EXPECT_EQ(Command(0x21, nullptr, 0, nullptr, 0), TARNUSB_E_NO_DEVICE);
  unplug.join();
}

TEST_F(SilentScannerTest, MalformedSettingWarnsAndKeepsTheDefault) {
  TARNUSB_CloseDevice(device_);
  device_ = nullptr;
  TARNUSB_Finalize();
  // Windows keeps no empty variables: an empty value removes it there.
#if defined(_WIN32)
  const auto texts = {"12x", "-5", "99999999999"};
#else
  const auto texts = {"", "12x", "-5", "99999999999"};
#endif
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    tarn::testing::SetEnv(kTransferTimeoutVariable, text);
    LogCapture log(TARNUSB_LOG_WRN);
    ASSERT_EQ(TARNUSB_Initialize(), TARNUSB_OK);
    EXPECT_EQ(log.Lines(),
              std::vector<std::string>{"WRN TARN_TRANSFER_TIMEOUT_MS is not a number of milliseconds; 30000 ms are "
                                       "used"});
    EXPECT_EQ(Library().transfer_timeout_ms.load(), kDefaultTransferTimeoutMs);
    TARNUSB_Finalize();
  }
}

TEST_F(ExchangeTest, CommandsOfSeveralThreadsRunOneAfterAnother) {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  firmware().SetDefaultHandler([&](const vscanner::Request& req, vscanner::Response& r) {
    const int now = ++inside;
    most = std::max(most.load(), now);
    r.payload.assign(req.payload.begin(), req.payload.end());
    --inside;
  });
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const auto payload = Pattern(3000 + t, static_cast<uint8_t>(t));
      std::vector<uint8_t> echo(payload.size());
      for (int i = 0; i < 25; ++i) {
        uint64_t received = 0;
        if (Command(static_cast<uint8_t>(0x40 + t), payload.data(), payload.size(), echo.data(), echo.size(),
                    &received) == 0 &&
            received == payload.size() && echo == payload)
          ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 100);
  EXPECT_EQ(most, 1);
  // Strictly request, answer, request, answer: no exchange overlapped another.
  const auto lines = TraceLines();
  ASSERT_EQ(lines.size(), 200u);
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i][0], i % 2 ? '<' : '>') << i;
}

TEST_F(ExchangeTest, ABlockedExchangeKeepsOtherThreadsWaiting) {
  AddFault("any:drop:count=1");
  std::atomic<uint32_t> first{0xFFFF}, second{0xFFFF};
  std::thread a([&] { first = Command(0x50, nullptr, 0, nullptr, 0); });
  ASSERT_TRUE(WaitForTraceLines(1));
  std::thread b([&] { second = Command(0x51, nullptr, 0, nullptr, 0); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(second, 0xFFFFu);             // still waiting for the monitor
  EXPECT_EQ(TraceLines().size(), 1u);     // and nothing of it on the wire
  Unplug();
  a.join();
  b.join();
  EXPECT_EQ(first, TARNUSB_E_NO_DEVICE);
  EXPECT_EQ(second, TARNUSB_E_NO_DEVICE);
  EXPECT_EQ(TraceLines().size(), 1u);
}

}  // namespace
}  // namespace tarn::link
