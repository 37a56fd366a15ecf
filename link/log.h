// The library's one logger: level check first, then one line
// "<yyyymmdd-hhmmss> <level name> <text>\n" to the sinks chosen by
// TARNUSB_SetLogMode (standard output, the debugger channel).
#pragma once

#include <cstdint>

namespace tarn::link {

enum LogLevel : int32_t {
  kLogErr = 1,
  kLogWrn = 2,
  kLogInfo = 3,
  kLogDbg = 4,
  kLogPed = 5,
};

// True when a message of `level` would be written.
bool LogEnabled(int32_t level);

void LogMessage(int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace tarn::link
