// SPDX-License-Identifier: MIT
#include "tests/support/stdout_capture.h"

#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace tarn::testing {
namespace {

#if defined(_WIN32)
constexpr int kStdout = 1;
// A file of the temporary folder that goes when it is closed.
int OpenScratchFile() {
  char folder[MAX_PATH];
  char path[MAX_PATH];
  if (GetTempPathA(sizeof folder, folder) == 0 || GetTempFileNameA(folder, "trn", 0, path) == 0) return -1;
  return _open(path, _O_RDWR | _O_BINARY | _O_TEMPORARY | _O_TRUNC, _S_IREAD | _S_IWRITE);
}
int Dup(int fd) { return _dup(fd); }
int Dup2(int from, int to) { return _dup2(from, to); }
int Close(int fd) { return _close(fd); }
// Reads from `at` on, leaving the file position at the end for the writer.
long ReadAt(int fd, char* buf, unsigned size, long at) {
  const long end = _lseek(fd, 0, SEEK_END);
  if (at >= end || _lseek(fd, at, SEEK_SET) < 0) return 0;
  const long n = _read(fd, buf, size);
  _lseek(fd, 0, SEEK_END);
  return n;
}
#else
constexpr int kStdout = STDOUT_FILENO;
int OpenScratchFile() {
  char path[] = "/tmp/tarn-stdout-XXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0) unlink(path);
  return fd;
}
int Dup(int fd) { return dup(fd); }
int Dup2(int from, int to) { return dup2(from, to); }
int Close(int fd) { return close(fd); }
long ReadAt(int fd, char* buf, unsigned size, long at) { return static_cast<long>(pread(fd, buf, size, at)); }
#endif

}  // namespace

StdoutCapture::StdoutCapture() {
  std::fflush(stdout);
  file_fd_ = OpenScratchFile();
  if (file_fd_ < 0) return;
  saved_fd_ = Dup(kStdout);
  Dup2(file_fd_, kStdout);
}

StdoutCapture::~StdoutCapture() {
  Stop();
  if (file_fd_ >= 0) Close(file_fd_);
}

std::string StdoutCapture::Text() {
  std::fflush(stdout);
  std::string text;
  if (file_fd_ < 0) return text;
  char buf[4096];
  for (long at = 0;;) {
    const long n = ReadAt(file_fd_, buf, sizeof buf, at);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return text;
}

std::string StdoutCapture::Stop() {
  std::string text = Text();
  if (saved_fd_ >= 0) {
    Dup2(saved_fd_, kStdout);
    Close(saved_fd_);
    saved_fd_ = -1;
  }
  return text;
}

}  // namespace tarn::testing
