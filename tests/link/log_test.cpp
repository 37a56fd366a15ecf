#include "link/log.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/link/log_capture.h"

namespace tarn::link {
namespace {

using testing::LogCapture;

TEST(LogMessage, LineIsTimeLevelNameAndText) {
  LogCapture log(TARNUSB_LOG_PED);
  LogMessage(kLogErr, "failed %d", 7);
  LogMessage(kLogInfo, "info");
  LogMessage(kLogPed, "pedantic");
  const std::string raw = log.raw();
  const std::regex line(
      "\\d{8}-\\d{6} ERR failed 7\n"
      "\\d{8}-\\d{6}     info\n"  // the information level's name is three blanks
      "\\d{8}-\\d{6} PED pedantic\n");
  EXPECT_TRUE(std::regex_match(raw, line)) << raw;
}

TEST(LogMessage, ThresholdSelectsLevels) {
  struct Case {
    int32_t threshold;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {0, {}},
      {-1, {}},
      {1, {"ERR e"}},
      {3, {"ERR e", "WRN w", "    i"}},
      {4, {"ERR e", "WRN w", "    i", "DBG d"}},
      {5, {"ERR e", "WRN w", "    i", "DBG d", "PED p"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threshold);
    LogCapture log(c.threshold);
    LogMessage(kLogErr, "e");
    LogMessage(kLogWrn, "w");
    LogMessage(kLogInfo, "i");
    LogMessage(kLogDbg, "d");
    LogMessage(kLogPed, "p");
    EXPECT_EQ(log.Lines(), c.lines);
  }
}

TEST(LogMessage, NoSinkWritesNothing) {
  LogCapture log(TARNUSB_LOG_PED);
  TARNUSB_SetLogMode(0, 0);
  EXPECT_FALSE(LogEnabled(kLogErr));
  LogMessage(kLogErr, "silent");
  EXPECT_TRUE(log.Lines().empty());
  TARNUSB_SetLogMode(1, 0);
  EXPECT_TRUE(LogEnabled(kLogErr));
}

TEST(LogMessage, LongTextIsCutToTheLineBuffer) {
  LogCapture log(TARNUSB_LOG_ERR);
  const std::string text(5000, 'x');
  LogMessage(kLogErr, "%s", text.c_str());
  EXPECT_EQ(log.raw().size(), 4095u);  // the line buffer holds 4,095 characters
}

}  // namespace
}  // namespace tarn::link
