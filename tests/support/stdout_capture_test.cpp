// SPDX-License-Identifier: MIT
#include "tests/support/stdout_capture.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cstdio>

namespace tarn::testing {
namespace {

TEST(StdoutCapture, TakesWhatTheProcessPrintsThenGivesStdoutBack) {
  std::printf("before\n");
  StdoutCapture capture;
  std::printf("one %d\n", 1);
  EXPECT_EQ(capture.Text(), "one 1\n");
  std::fputs("two\n", stdout);
  std::fflush(stdout);  // stdio and raw writes keep their order only when flushed
#if defined(_WIN32)
  (void)!_write(1, "raw\n", 4);
#else
  (void)!write(STDOUT_FILENO, "raw\n", 4);
#endif
  EXPECT_EQ(capture.Stop(), "one 1\ntwo\nraw\n");
  std::printf("after\n");
  EXPECT_EQ(capture.Text(), "one 1\ntwo\nraw\n");
}

}  // namespace
}  // namespace tarn::testing
