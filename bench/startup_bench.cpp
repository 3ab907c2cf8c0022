// Start-up time of the console, on the real clock.
//
// From the program's first instruction to the main menu the console clears
// the screen, draws both full screens cell by cell on the hidden page (each
// cell behind a retrace wait), saves and restores them, opens the link and
// reads the help file. This bench runs that start on the modelled PC with
// Page Down and Q already typed, so the instructions are paged away at once
// and the menu quits, and reports how long the whole run took. The help file
// is read from the examples directory (or the directory given as the first
// argument); the second argument is the number of runs (20 unless given).
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "console/console_state.h"
#include "console/features.h"
#include "host/files/directory_files.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace {

constexpr int64_t kNanosPerSecond = 1000000000LL;

int64_t MonotonicNanos() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kNanosPerSecond + ts.tv_nsec;
}

class RealClockHost : public pc::Host {
 public:
  int64_t Now() override { return MonotonicNanos(); }
  // Noon, and on from there: the instructions are paged away long before
  // midnight could matter.
  int64_t WallNanosSinceMidnight() override { return 12 * 3600 * kNanosPerSecond + (Now() - start_); }
  void WaitUntil(int64_t deadline) override {
    if (deadline == pc::kNever) deadline = Now() + kNanosPerSecond;
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(deadline / kNanosPerSecond);
    ts.tv_nsec = static_cast<long>(deadline % kNanosPerSecond);
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
  }
  void Bell() override {}

 private:
  int64_t start_ = MonotonicNanos();
};

// The rig end of the line: takes the bytes and forgets them.
class NullLine : public pc::SerialLine {
 public:
  void Transmit(uint8_t, int64_t) override {}
};

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path directory =
      argc > 1 ? std::filesystem::path(argv[1])
               : std::filesystem::path(__FILE__).parent_path() / ".." / "examples";
  const int runs = argc > 2 ? std::atoi(argv[2]) : 20;
  if (runs <= 0 || !std::filesystem::exists(directory / "FTHELP.TXT")) {
    std::fprintf(stderr, "usage: %s [directory with FTHELP.TXT] [runs]\n", argv[0]);
    return 2;
  }

  host::DirectoryFiles files(directory);
  std::vector<double> millis;
  for (int i = 0; i < runs; ++i) {
    RealClockHost host;
    NullLine line;
    pc::MachineConfig config;
    config.mouse = false;
    config.files = &files;
    config.com[0].line = &line;
    pc::Machine machine(host, config);
    machine.keyboard().Press({81, 0});    // Page Down
    machine.keyboard().Press({16, 'q'});  // Quit
    console::ConsoleState state(machine);
    const int64_t start = MonotonicNanos();
    int status = -1;
    try {
      console::RunConsole(state);
    } catch (const pc::ProgramExit& exit) {
      status = exit.status;
    }
    const int64_t end = MonotonicNanos();
    if (status != 0) {
      std::fprintf(stderr, "run %d ended with status %d\n", i + 1, status);
      return 1;
    }
    millis.push_back(static_cast<double>(end - start) / 1e6);
  }
  std::sort(millis.begin(), millis.end());
  std::printf("console start to menu and quit: %d runs, min %.2f ms, median %.2f ms, max %.2f ms\n",
              runs, millis.front(), millis[millis.size() / 2], millis.back());
  return 0;
}
