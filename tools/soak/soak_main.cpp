// SPDX-License-Identifier: MIT
// Soak run of the device interface: N threads issue commands on one shared
// handle while another streams frames, and the scanner is unplugged and
// plugged in again at random moments. A host program like any other: it runs
// under tarn-virtual-scanner, which holds the scanner in its own process and
// takes the unplugs and plugs as lines on its control socket, so the heap and
// the descriptors counted here are the library's (with libusb and the
// umockdev preload below it) and nobody else's.
//
//   tarn-virtual-scanner --control SOCK -- tarn-soak --control SOCK
//       [--seconds 1800] [--threads 16] [--seed N] [--timeout-ms 2000]
//
// Every ten seconds it prints what it saw; at the end the figures the run is
// judged by:
//   - no crash, and no call that outlasted the transfer time-out by far (a
//     watchdog aborts the run if one blocks for --hang-ms);
//   - per thread, the longest call and the most calls of other threads that
//     ended while one of its calls waited, in all and of any one thread: the
//     monitor serves callers in the order they took their tickets, so that is
//     at most two of each other thread (see the summary), and a call lasts at
//     most as long as the exchanges queued before it and its own;
//   - heap in use and open descriptors: after a minute against the end of
//     the run, and after the library is finalised against before it started.
#include <dirent.h>
#include <malloc.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "tarn/tarnusb.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string control;
  int seconds = 1800;
  int threads = 16;
  uint64_t seed = 1;
  int timeout_ms = 2000;
  int hang_ms = 30000;
};

int64_t MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

long ResidentKiB() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Blocks in use, the large ones that malloc maps on their own included.
long HeapInUseKiB() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<long>((m.uordblks + m.hblkhd) / 1024);
}

int OpenDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n - 3;  // ., .. and the one of opendir
}

// One line to the launcher's control socket; its answer ("ok" or "error: ...").
std::string Control(const std::string& path, const char* line) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return "error: control socket path too long";
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("error: socket: ") + std::strerror(errno);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    answer = "error: cannot reach " + path + ": " + std::strerror(errno);
  } else {
    const std::string request = std::string(line) + "\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      answer = "error: cannot send";
    } else {
      char c = 0;
      while (answer.size() < 4096) {
        const ssize_t n = ::recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') break;
        answer.push_back(c);
      }
    }
  }
  ::close(fd);
  return answer;
}

// The one handle every thread uses. Commands hold it shared; a thread that
// saw the scanner go takes it whole to close it and open the new one.
class SharedScanner {
 public:
  // Runs `f` on the handle; false when there is none (the scanner is away).
  template <class F>
  bool Use(F&& f) {
    std::shared_lock lock(mu_);
    if (device_ == nullptr) return false;
    f(device_);
    return true;
  }
  // Closes the handle if it is still `seen`, and tries one open.
  void Reopen(TarnDevice* seen) {
    std::unique_lock lock(mu_);
    if (device_ != seen) return;
    if (device_ != nullptr) TARNUSB_CloseDevice(device_);
    device_ = nullptr;
    TarnDevice* fresh = nullptr;
    const uint32_t code = TARNUSB_OpenDevice(&fresh, nullptr);
    if (code == TARNUSB_OK) {
      device_ = fresh;
      ++opens_;
    } else {
      std::lock_guard failures(failures_mu_);
      ++open_failures_[code];
    }
  }
  // Failed opens by result code, as text.
  std::string OpenFailures() {
    std::lock_guard lock(failures_mu_);
    std::string text;
    for (const auto& [code, n] : open_failures_) text += " " + std::to_string(code) + "=" + std::to_string(n);
    return text.empty() ? " none" : text;
  }
  void Close() {
    std::unique_lock lock(mu_);
    if (device_ != nullptr) TARNUSB_CloseDevice(device_);
    device_ = nullptr;
  }
  TarnDevice* current() {
    std::shared_lock lock(mu_);
    return device_;
  }
  int opens() const { return opens_.load(); }

 private:
  std::shared_mutex mu_;
  TarnDevice* device_ = nullptr;
  std::atomic<int> opens_{0};
  std::mutex failures_mu_;  // taken last, after any other lock
  std::map<uint32_t, uint64_t> open_failures_;
};

// What every thread reports.
struct Tally {
  std::mutex mu;
  std::map<uint32_t, uint64_t> codes;  // result code -> count
  uint64_t calls = 0;
  uint64_t frames = 0;
  int64_t longest_ms = 0;
  void Add(uint32_t code, int64_t ms, bool frame) {
    std::lock_guard lock(mu);
    ++codes[code];
    ++calls;
    if (frame && code == TARNUSB_OK) ++frames;
    longest_ms = std::max(longest_ms, ms);
  }
};

// One thread's calls: for the watchdog, the start of the call it is in (0
// between calls); for the figures, its longest call, the most calls of
// other threads that ended while one of its calls was under way, and the
// most of them that came from one other thread.
struct Slot {
  std::atomic<int64_t> since_ms{0};
  std::atomic<uint64_t> ended{0};
  uint64_t calls = 0;
  int64_t longest_ms = 0;
  uint64_t most_passed = 0;
  uint64_t most_by_one = 0;
};

uint32_t OneCommand(TarnDevice* d, std::mt19937_64& rng) {
  switch (rng() % 6) {
    case 0: {
      uint8_t presence = 0;
      return TARNUSB_GetPresence(d, &presence);
    }
    case 1: {
      DeviceInfo info{};
      return TARNUSB_GetDeviceInfo(d, &info);
    }
    case 2: {
      uint8_t challenge[16];
      return TARNUSB_GetRandom(d, challenge);
    }
    case 3: {
      ImageSettings s{};
      return TARNUSB_GetImageSettings(d, &s);
    }
    case 4: {
      LightSettings s{};
      return TARNUSB_GetLightSettings(d, &s);
    }
    default: {
      ImageWindow w{};
      return TARNUSB_GetImageWindow(d, &w);
    }
  }
}

constexpr char kUsage[] =
    "usage: tarn-soak --control SOCK [--seconds S] [--threads N] [--seed N] [--timeout-ms MS] [--hang-ms "
    "MS]\n"
    "  run under: tarn-virtual-scanner --control SOCK -- tarn-soak --control SOCK ...\n";

bool ParseArgs(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    const long long v = std::atoll(value);
    if (a == "--control")
      o->control = value;
    else if (a == "--seconds")
      o->seconds = static_cast<int>(v);
    else if (a == "--threads")
      o->threads = static_cast<int>(v);
    else if (a == "--seed")
      o->seed = static_cast<uint64_t>(v);
    else if (a == "--timeout-ms")
      o->timeout_ms = static_cast<int>(v);
    else if (a == "--hang-ms")
      o->hang_ms = static_cast<int>(v);
    else
      return false;
  }
  return !o->control.empty() && o->threads >= 1 && o->seconds >= 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!ParseArgs(argc, argv, &opt)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  setenv("TARN_TRANSFER_TIMEOUT_MS", std::to_string(opt.timeout_ms).c_str(), 1);

  // One start, open, close and end first, so that what is set up once per
  // process (libusb's, the preload's, standard output's) is in the figures
  // before the run as in those after it.
  if (TARNUSB_Initialize() == TARNUSB_OK) {
    TarnDevice* device = nullptr;
    if (TARNUSB_OpenDevice(&device, nullptr) == TARNUSB_OK) TARNUSB_CloseDevice(device);
    TARNUSB_Finalize();
  }
  std::printf("tarn-soak: %d threads, %d s, transfer time-out %d ms, seed %llu\n", opt.threads, opt.seconds,
              opt.timeout_ms, static_cast<unsigned long long>(opt.seed));
  std::fflush(stdout);
  malloc_trim(0);
  const long heap_before = HeapInUseKiB();
  const int fds_before = OpenDescriptors();
  if (TARNUSB_Initialize() != TARNUSB_OK) {
    std::fprintf(stderr, "tarn-soak: TARNUSB_Initialize failed\n");
    return 1;
  }
  SharedScanner shared;
  shared.Reopen(nullptr);
  if (shared.current() == nullptr) {
    std::fprintf(stderr, "tarn-soak: the scanner does not open (is this run under tarn-virtual-scanner?)\n");
    return 1;
  }

  const auto begin = Clock::now();
  const auto end = begin + std::chrono::seconds(opt.seconds);
  std::atomic<bool> stop{false};
  Tally tally;
  // Slot 0 is the capture, 1..threads the commands.
  std::vector<Slot> slots(static_cast<size_t>(opt.threads) + 1);
  std::atomic<uint64_t> calls_ended{0};
  // Each thread's own copy of the other threads' counts at the start of its call.
  std::vector<std::vector<uint64_t>> ended_at_start_of(slots.size(), std::vector<uint64_t>(slots.size()));
  std::atomic<int> unplugs{0};
  std::string chaos_failure;

  auto timed = [&](size_t slot, auto&& call, bool frame) {
    Slot& s = slots[slot];
    std::vector<uint64_t>& ended_at_start = ended_at_start_of[slot];
    const auto t = Clock::now();
    s.since_ms = MsSince(begin) + 1;
    for (size_t i = 0; i < slots.size(); ++i) ended_at_start[i] = slots[i].ended.load();
    const uint64_t ended_before = calls_ended.load();
    const uint32_t code = call();
    const uint64_t passed = calls_ended.fetch_add(1) - ended_before;
    s.ended.fetch_add(1);
    uint64_t by_one = 0;
    for (size_t i = 0; i < slots.size(); ++i) {
      if (i != slot) by_one = std::max(by_one, slots[i].ended.load() - ended_at_start[i]);
    }
    s.since_ms = 0;
    const int64_t ms = MsSince(t);
    ++s.calls;
    s.longest_ms = std::max(s.longest_ms, ms);
    s.most_passed = std::max(s.most_passed, passed);
    s.most_by_one = std::max(s.most_by_one, by_one);
    tally.Add(code, ms, frame);
    return code;
  };
  // After a failure that says the scanner went away, open the new one.
  auto recover = [&](TarnDevice* seen, uint32_t code) {
    if (code == TARNUSB_E_NO_DEVICE || code == TARNUSB_E_TIMEOUT || code >= TARNUSB_E_LIBUSB_BASE) {
      shared.Reopen(seen);
      if (shared.current() == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  };

  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    std::vector<uint8_t> frame(1 << 20);
    bool started = false;
    TarnDevice* last = nullptr;
    while (!stop) {
      TarnDevice* used = nullptr;
      uint32_t code = TARNUSB_OK;
      const bool had = shared.Use([&](TarnDevice* d) {
        used = d;
        if (d != last || !started) {
          code = timed(
              0, [&] { return TARNUSB_CaptureImage(d); }, false);
          started = code == TARNUSB_OK;
          last = d;
          if (!started) return;
        }
        uint8_t format = 0;
        uint32_t w = 0, h = 0, size = 0;
        code = timed(
            0,
            [&] {
              return TARNUSB_TransferImageStream(d, static_cast<uint32_t>(frame.size()), &format, &w, &h,
                                                 &size, frame.data());
            },
            true);
        if (code != TARNUSB_OK) started = false;
      });
      if (!had) {
        shared.Reopen(nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      } else if (code != TARNUSB_OK) {
        recover(used, code);
      }
    }
  });
  for (int t = 1; t <= opt.threads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937_64 rng(opt.seed * 1000 + static_cast<uint64_t>(t));
      while (!stop) {
        TarnDevice* used = nullptr;
        uint32_t code = TARNUSB_OK;
        const bool had = shared.Use([&](TarnDevice* d) {
          used = d;
          code = timed(
              static_cast<size_t>(t), [&] { return OneCommand(d, rng); }, false);
        });
        if (!had) {
          shared.Reopen(nullptr);
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } else if (code != TARNUSB_OK) {
          recover(used, code);
        }
      }
    });
  }
  // The scanner comes and goes: plugged for 1 to 8 s, away for 0 to 1.5 s.
  std::thread chaos([&] {
    std::mt19937_64 rng(opt.seed);
    while (!stop) {
      const auto until = Clock::now() + std::chrono::milliseconds(1000 + rng() % 7000);
      while (!stop && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (stop) break;
      std::string answer = Control(opt.control, "unplug");
      if (answer == "ok") {
        ++unplugs;
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 1500));
        answer = Control(opt.control, "plug");
      }
      if (answer != "ok") {
        chaos_failure = answer;
        stop = true;
      }
    }
  });

  const long rss_first = ResidentKiB();
  const long heap_first = HeapInUseKiB();
  const int fds_first = OpenDescriptors();
  long rss_warm = 0, heap_warm = 0;
  int fds_warm = 0;
  int64_t next_report = 10000;
  while (!stop && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int64_t now = MsSince(begin);
    for (size_t i = 0; i < slots.size(); ++i) {
      const int64_t since = slots[i].since_ms.load();
      if (since != 0 && now - (since - 1) > opt.hang_ms) {
        std::fprintf(stderr, "HANG: thread %zu in one call for %lld ms\n", i,
                     static_cast<long long>(now - (since - 1)));
        std::fflush(stdout);
        std::abort();
      }
    }
    if (now >= next_report) {
      next_report += 10000;
      if (rss_warm == 0 && now >= 60000) {
        rss_warm = ResidentKiB();
        heap_warm = HeapInUseKiB();
        fds_warm = OpenDescriptors();
      }
      const std::string failed_opens = shared.OpenFailures();
      std::lock_guard lock(tally.mu);
      std::printf(
          "t=%llds calls=%llu frames=%llu unplugs=%d opens=%d longest=%lldms rss=%ldKiB heap=%ldKiB fds=%d "
          "codes:",
          static_cast<long long>(now / 1000), static_cast<unsigned long long>(tally.calls),
          static_cast<unsigned long long>(tally.frames), unplugs.load(), shared.opens(),
          static_cast<long long>(tally.longest_ms), ResidentKiB(), HeapInUseKiB(), OpenDescriptors());
      for (const auto& [code, n] : tally.codes)
        std::printf(" %u=%llu", code, static_cast<unsigned long long>(n));
      std::printf(" failed opens:%s\n", failed_opens.c_str());
      std::fflush(stdout);
    }
  }
  stop = true;
  chaos.join();
  for (auto& t : threads) t.join();
  const long rss_end = ResidentKiB();
  const long heap_end = HeapInUseKiB();
  const int fds_end = OpenDescriptors();
  shared.Close();
  TARNUSB_Finalize();
  malloc_trim(0);
  const long heap_after = HeapInUseKiB();
  const int fds_after = OpenDescriptors();

  std::printf("SUMMARY seconds=%lld threads=%d timeout_ms=%d calls=%llu frames=%llu unplugs=%d opens=%d\n",
              static_cast<long long>(MsSince(begin) / 1000), opt.threads, opt.timeout_ms,
              static_cast<unsigned long long>(tally.calls), static_cast<unsigned long long>(tally.frames),
              unplugs.load(), shared.opens());
  std::printf("SUMMARY codes:");
  for (const auto& [code, n] : tally.codes) std::printf(" %u=%llu", code, static_cast<unsigned long long>(n));
  std::printf("; failed opens:%s\n", shared.OpenFailures().c_str());
  int64_t longest_command = 0;
  uint64_t most_passed = 0, most_by_one = 0;
  for (size_t i = 0; i < slots.size(); ++i) {
    if (i > 0) longest_command = std::max(longest_command, slots[i].longest_ms);
    most_passed = std::max(most_passed, slots[i].most_passed);
    most_by_one = std::max(most_by_one, slots[i].most_by_one);
  }
  std::printf("SUMMARY longest call: capture %lld ms, commands %lld ms\n",
              static_cast<long long>(slots[0].longest_ms), static_cast<long long>(longest_command));
  std::printf(
      "SUMMARY per thread (calls, longest call, most calls of others ended during one of its calls, most of "
      "one other thread):");
  for (size_t i = 0; i < slots.size(); ++i) {
    std::printf("%s %s %llu/%lldms/%llu/%llu", i == 0 ? "" : ";",
                i == 0 ? "capture" : std::to_string(i).c_str(),
                static_cast<unsigned long long>(slots[i].calls), static_cast<long long>(slots[i].longest_ms),
                static_cast<unsigned long long>(slots[i].most_passed),
                static_cast<unsigned long long>(slots[i].most_by_one));
  }
  std::printf("\n");
  // Tickets serve the callers in the order they took them. A call is timed
  // from just before it enters the library, a little before it takes its
  // ticket, so while it waits at most two calls of each other thread end:
  // the one queued before it, and one that took its ticket while this call
  // was still on its way in.
  std::printf(
      "SUMMARY starvation bound: during one call at most 2 calls of each of the other %d threads end "
      "(%d in all); most seen: %llu of one thread, %llu in all: %s\n",
      opt.threads, 2 * opt.threads, static_cast<unsigned long long>(most_by_one),
      static_cast<unsigned long long>(most_passed),
      most_by_one <= 2 && most_passed <= 2 * static_cast<uint64_t>(opt.threads) ? "within"
                                                                                : "BEYOND THE BOUND");
  std::printf(
      "SUMMARY rss KiB: start %ld, after 60 s %ld, end %ld; heap KiB: start %ld, after 60 s %ld, end %ld; "
      "fds: start %d, after 60 s %d, end %d\n",
      rss_first, rss_warm, rss_end, heap_first, heap_warm, heap_end, fds_first, fds_warm, fds_end);
  std::printf("SUMMARY library finalised: heap %ld KiB (before start %ld), fds %d (before start %d)\n",
              heap_after, heap_before, fds_after, fds_before);
  if (!chaos_failure.empty()) {
    std::printf("SUMMARY the scanner could not be unplugged or plugged in again: %s\n",
                chaos_failure.c_str());
    return 1;
  }
  return 0;
}
