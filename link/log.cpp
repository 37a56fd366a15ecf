#include "link/log.h"

#include <cstdarg>
#include <cstdio>

#include "link/library_context.h"
#include "platform/platform.h"

namespace tarn::link {
namespace {

constexpr size_t kLineSize = 4096;
constexpr size_t kTimeSize = 128;

const char* LevelName(int32_t level) {
  static const char* const kNames[] = {"ERR", "WRN", "   ", "DBG", "PED"};
  return (level >= 1 && level <= 5) ? kNames[level - 1] : "";
}

}  // namespace

bool LogEnabled(int32_t level) {
  const LibraryContext& ctx = Library();
  const int32_t threshold = ctx.log_threshold.load(std::memory_order_relaxed);
  if (threshold <= 0 || level > threshold) return false;
  return ctx.log_to_console.load(std::memory_order_relaxed) || ctx.log_to_debugger.load(std::memory_order_relaxed);
}

void LogMessage(int32_t level, const char* format, ...) {
  if (!LogEnabled(level)) return;
  const LibraryContext& ctx = Library();

  char text[kLineSize];
  va_list args;
  va_start(args, format);
  if (std::vsnprintf(text, sizeof text, format, args) < 0) text[0] = '\0';
  va_end(args);

  char time_text[kTimeSize];
  if (!platform::FormatLocalTime("%Y%m%d-%H%M%S", time_text, sizeof time_text)) time_text[0] = '\0';

  char line[kLineSize];
  if (std::snprintf(line, sizeof line, "%s %s %s\n", time_text, LevelName(level), text) < 0) line[0] = '\0';

  if (ctx.log_to_console.load()) {
    std::fputs(line, stdout);
    std::fflush(stdout);
  }
  if (ctx.log_to_debugger.load()) platform::DebugOutput(line);
}

}  // namespace tarn::link
