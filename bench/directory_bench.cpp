// The console in a directory of many files, on the real clock.
//
// Every file the console opens is looked up by its DOS name, and every
// lookup and listing reads the whole directory and gives each long host name
// its short alias (the scratch file, the machine's own, is found without). This bench fills a fresh directory with files whose long
// names all need aliases of one row (logbook entry 00001.txt, ... become
// LOGBOO~1.TXT, ...), none of them a channel file, and measures in process:
//
//   start   the console's start to the main menu and Quit (the help file
//           is looked up among them);
//   load    "] - Load M" finding no channel file: the listing, reading it
//           back and deleting the scratch file;
//   signal  a request to end made while the listing reads the directory,
//           to the moment the program has ended.
//
// Usage: directory_bench [--figures] [files ...] (15000 and 5000 unless
// given). With --figures it prints "name value" lines for bench/run.
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/channel_files.h"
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

double MillisSince(int64_t start) { return static_cast<double>(MonotonicNanos() - start) / 1e6; }

class RealClockHost : public pc::Host {
 public:
  int64_t Now() override { return MonotonicNanos(); }
  int64_t WallNanosSinceMidnight() override { return 12 * 3600 * kNanosPerSecond + (Now() - start_); }
  void WaitUntil(int64_t deadline) override {
    if (deadline == pc::kNever) deadline = Now() + kNanosPerSecond;
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(deadline / kNanosPerSecond);
    ts.tv_nsec = static_cast<long>(deadline % kNanosPerSecond);
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
  }
  void Bell() override {}

  // The request to end arrives just after the program has looked for one
  // `queries` more times; requested_at() is that moment.
  void RequestTerminationAfter(int queries) { quiet_queries_ = queries; }
  int TerminationRequested() override {
    if (quiet_queries_ > 0 && --quiet_queries_ == 0) {
      requested_at_ = MonotonicNanos();
      return 0;
    }
    return requested_at_ ? SIGTERM : 0;
  }
  int64_t requested_at() const { return requested_at_; }

 private:
  int64_t start_ = MonotonicNanos();
  int quiet_queries_ = 0;
  int64_t requested_at_ = 0;
};

class NullLine : public pc::SerialLine {
 public:
  void Transmit(uint8_t, int64_t) override {}
};

struct Figures {
  double start_ms = -1;
  double load_ms = -1;
  double signal_ms = -1;
};

// The machine as vorad builds it: the directory on the host, the scratch
// file the machine's own.
pc::MachineConfig ConfigFor(host::DirectoryFiles& files, NullLine& line) {
  pc::MachineConfig config;
  config.mouse = false;
  config.files = &files;
  config.private_names = {console::kDirFile};
  config.com[0].line = &line;
  return config;
}

bool Measure(const std::filesystem::path& directory, Figures* figures) {
  NullLine line;
  host::DirectoryFiles files(directory);
  {
    RealClockHost host;
    pc::Machine machine(host, ConfigFor(files, line));
    machine.keyboard().Press({81, 0});    // Page Down
    machine.keyboard().Press({16, 'q'});  // Quit
    console::ConsoleState state(machine);
    const int64_t start = MonotonicNanos();
    try {
      console::RunConsole(state);
    } catch (const pc::ProgramExit& exit) {
      if (exit.status != 0) return false;
    }
    figures->start_ms = MillisSince(start);
  }
  {
    RealClockHost host;
    pc::Machine machine(host, ConfigFor(files, line));
    console::ConsoleState state(machine);
    const int64_t start = MonotonicNanos();
    try {
      console::LoadMemories(state);
    } catch (const pc::ProgramExit&) {
      return false;
    }
    figures->load_ms = MillisSince(start);
  }
  {
    RealClockHost host;
    pc::Machine machine(host, ConfigFor(files, line));
    console::ConsoleState state(machine);
    // The request arrives as the command interpreter starts, so the whole
    // reading of the directory lies ahead of it.
    host.RequestTerminationAfter(1);
    try {
      console::LoadMemories(state);
      return false;
    } catch (const pc::ProgramExit& exit) {
      if (exit.signal != SIGTERM) return false;
    }
    figures->signal_ms = static_cast<double>(MonotonicNanos() - host.requested_at()) / 1e6;
  }
  return true;
}

bool Fill(const std::filesystem::path& directory, int files) {
  {
    std::ofstream help(directory / "FTHELP.TXT", std::ios::binary);
    help << "Help\r\n";
  }
  for (int i = 0; i < files; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "logbook entry %05d.txt", i);
    std::ofstream out(directory / name, std::ios::binary);
    if (!out) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool as_figures = false;
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--figures") == 0) {
      as_figures = true;
    } else if (const int n = std::atoi(argv[i]); n > 0) {
      counts.push_back(n);
    } else {
      std::fprintf(stderr, "usage: %s [--figures] [files ...]\n", argv[0]);
      return 2;
    }
  }
  if (counts.empty()) counts = {15000, 5000};

  for (const int files : counts) {
    std::string templ = (std::filesystem::temp_directory_path() / "vorad-directory-bench-XXXXXX").string();
    if (!mkdtemp(templ.data())) {
      std::perror("mkdtemp");
      return 1;
    }
    const std::filesystem::path directory = templ;
    Figures f;
    const bool filled = Fill(directory, files);
    const bool measured = filled && Measure(directory, &f);
    std::error_code ec;
    std::filesystem::remove_all(directory, ec);
    if (!measured) {
      std::fprintf(stderr, "directory_bench: %d files: %s\n", files, filled ? "the run did not end as expected" : "could not create the files");
      return 1;
    }
    if (as_figures) {
      std::printf("directory.%d.start_ms %.3f\n", files, f.start_ms);
      std::printf("directory.%d.load_ms %.3f\n", files, f.load_ms);
      std::printf("directory.%d.signal_ms %.3f\n", files, f.signal_ms);
    } else {
      std::printf("%d files: start to menu and Quit %.1f ms, Load M without channel files %.1f ms, "
                  "signal during the listing to the end %.1f ms\n",
                  files, f.start_ms, f.load_ms, f.signal_ms);
    }
  }
  return 0;
}
