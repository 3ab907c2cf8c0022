// End-to-end figures of the built vorad, as an operator meets them.
//
// Each vorad runs in a pseudo-terminal read through libvterm (the e2e
// harness), with COM1 on a second pty whose far end a thread reads, noting
// when each byte arrived. One session walks through the console and takes
// the time from a key to its frame on the wire, the line use while keys come
// faster than the line drains, the bytes written to the terminal, the
// start-up time and the peak resident memory. Then one session per waiting
// state sits still for a while (all at once, each in its own thread) and
// its CPU time is read from /proc. A bare relay in vorad's place gives the
// floor that the ptys themselves put under the key-to-wire figures.
//
// Every figure goes to standard output as one line, "name value"; bench/run
// gathers them over several runs. Options: --seconds=S for the idle windows
// (10 by default), --samples=N keys per latency figure (50).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_options.h"
#include "e2e/vorad_session.h"
#include "percentile.h"
#include "pty_wire.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr size_t kFrameBytes = 7;
constexpr uint8_t kUp500kOpcode = 7;
constexpr uint8_t kSetFrequencyOpcode = 10;
// 4800 baud, 8N2: a start bit, eight data bits and two stop bits.
constexpr double kByteSeconds = 11.0 / 4800.0;
// vorad's quiet time after each command by default, and a little more: a
// key pressed after it finds the line free.
constexpr auto kQuietLine = 130ms;
constexpr double kFrameGapSeconds = 0.120;

const std::string kPageDown = "\x1b[6~";
const std::string kInstructionText = "SETTING UP THE YAESU VORADGX:";
const std::string kMenuText = "1 - Split";
const std::string kEntryText = "14.20000";
const std::string kStepMessage = "Press any key to quit";
const std::string kScanListName = "Y757";

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }


// vorad on a terminal, COM1 on a wire.
using Wire = bench::PtyWire;
using bench::Fail;
using bench::Percentile;

struct Console {
  Wire wire;
  Clock::time_point spawned;
  e2e::VoradSession session;

  Console() : spawned(Clock::now()), session(Options(wire)) {
    if (!session.started()) Fail("vorad did not start");
  }

  static e2e::VoradSession::Options Options(const Wire& wire) {
    e2e::VoradSession::Options options;
    options.args = {"--com1=" + wire.slave_path()};
    return options;
  }

  void Expect(const std::string& text) {
    if (!session.WaitForText(text)) Fail("\"" + text + "\" did not appear; the screen:\n" + session.ScreenText());
  }
  void WaitForWire(size_t count) {
    if (!session.WaitFor([&] { return wire.count() >= count; }, 5s))
      Fail("expected " + std::to_string(count) + " bytes on the wire, got " + std::to_string(wire.count()));
  }
  void Quiet(std::chrono::milliseconds quiet = 100ms) {
    if (!session.WaitForQuiet(quiet)) Fail("the screen did not settle; the screen:\n" + session.ScreenText());
  }

  void ToMainMenu() {
    Expect(kInstructionText);
    Quiet();
    session.Type(kPageDown);
    Expect(kMenuText);
    Quiet();
  }
  // From the main menu into fine tuning at 14.2 MHz.
  void ToFineTuning() {
    session.Type("8");
    Expect(kEntryText);
    Quiet();
    const size_t before = wire.count();
    session.Type("\r");
    WaitForWire(before + kFrameBytes);
    Quiet();
  }
  // From the main menu into the scan of the first list picked.
  void ToScan() {
    session.Type("S");
    Expect(kScanListName);
    Quiet();
    const size_t before = wire.count();
    session.Type("\r");
    WaitForWire(before + kFrameBytes);
    Quiet();
  }
};

// CPU seconds the process has used so far: utime and stime of /proc/PID/stat.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  // The command name may hold blanks; the fields after it do not.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) Fail("cannot read /proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(line.substr(close + 2));
  std::vector<std::string> f;
  for (std::string s; fields >> s;) f.push_back(s);
  // Fields 14 and 15 of the line; the state, field 3, is the first here.
  if (f.size() < 13) Fail("short /proc/PID/stat");
  const double ticks = std::stod(f[11]) + std::stod(f[12]);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long PeakResidentKib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  Fail("no VmHWM in /proc/PID/status");
}

// The figures, printed in the order they were taken.
class Figures {
 public:
  void Add(const std::string& name, double value) {
    std::lock_guard lock(mutex_);
    lines_.push_back({name, value});
  }
  void Print() const {
    for (const auto& [name, value] : lines_) std::printf("%s %.4f\n", name.c_str(), value);
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, double>> lines_;
};

// Presses `key` `samples` times, each on a quiet console with an empty
// line, and notes the time from writing the key to the terminal to the
// first byte of its frame on the wire, and the terminal bytes each key
// brought.
struct KeyFigures {
  std::vector<double> latency_ms;
  std::vector<double> terminal_bytes;
};

KeyFigures PressAndTime(Console& c, const std::string& key, int samples, uint8_t opcode) {
  KeyFigures out;
  for (int i = 0; i < samples; ++i) {
    c.Quiet(20ms);
    std::this_thread::sleep_for(kQuietLine);
    const size_t wire_before = c.wire.count();
    const size_t screen_before = c.session.output().size();
    const Clock::time_point pressed = Clock::now();
    c.session.Type(key);
    c.WaitForWire(wire_before + kFrameBytes);
    const std::vector<uint8_t> frame = c.wire.Bytes(wire_before, kFrameBytes);
    if (frame[4] != opcode || frame[5] != 0x0D || frame[6] != 0x0A) Fail("a frame with the wrong opcode or end");
    out.latency_ms.push_back(Milliseconds(c.wire.TimeOf(wire_before) - pressed));
    c.Quiet(20ms);
    out.terminal_bytes.push_back(static_cast<double>(c.session.output().size() - screen_before));
  }
  return out;
}

// Fine tuning with N keys coming faster than the line drains the frames:
// the keyboard buffer and the transmit ring stay full. Returns the bytes per
// second on the wire once the ring has filled.
struct FullRing {
  double bytes_per_second;
  double cpu_percent;  // vorad's, meanwhile
};

FullRing FullRingRate(Console& c, std::chrono::milliseconds key_gap, std::chrono::milliseconds length) {
  const double cpu_before = CpuSeconds(c.session.pid());
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + length;
  // Keys at a steady pace from their own thread, while this one keeps the
  // terminal drained (only the descriptor write is shared).
  std::thread typist([&] {
    for (Clock::time_point next = start; next < end; next += key_gap) {
      std::this_thread::sleep_until(next);
      c.session.Type("N");
    }
  });
  c.session.WaitFor([&] { return Clock::now() >= end; }, length + 1s);
  typist.join();
  // The first half second fills the ring; from then on the line is busy.
  const double cpu = CpuSeconds(c.session.pid()) - cpu_before;
  const Clock::time_point from = start + 500ms;
  const double rate = static_cast<double>(c.wire.CountBetween(from, end)) /
                      std::chrono::duration<double>(end - from).count();
  // Let the keys still in the buffer go out.
  size_t last = 0;
  while (c.wire.count() != last) {
    last = c.wire.count();
    c.Quiet(200ms);
  }
  return {rate, 100.0 * cpu / std::chrono::duration<double>(end - start).count()};
}

// The rig alone: the same two ptys with a bare relay in vorad's place, a
// process that copies what comes from its terminal to its serial port. What
// a key takes to go through it is the floor of the key-to-wire figures on
// this machine: two hops through the kernel's pty buffers and the wake-ups
// of two processes.
std::vector<double> RelayLatency(int samples) {
  Wire wire;
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[128];
  if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0 ||
      ptsname_r(terminal, name, sizeof name) != 0)
    Fail("cannot make a pty");
  const pid_t relay = fork();
  if (relay < 0) Fail("fork failed");
  if (relay == 0) {
    const int in = open(name, O_RDWR | O_NOCTTY);
    const int out = open(wire.slave_path().c_str(), O_RDWR | O_NOCTTY);
    if (in < 0 || out < 0) _exit(1);
    for (const int fd : {in, out}) {
      termios t{};
      tcgetattr(fd, &t);
      cfmakeraw(&t);
      tcsetattr(fd, TCSANOW, &t);
    }
    char buffer[64];
    for (;;) {
      const ssize_t n = read(in, buffer, sizeof buffer);
      if (n <= 0 || write(out, buffer, static_cast<size_t>(n)) != n) _exit(0);
    }
  }
  auto wait_for_byte = [&](size_t count) {
    const Clock::time_point give_up = Clock::now() + 5s;
    while (wire.count() < count)
      if (Clock::now() > give_up) Fail("the relay passed nothing on");
      else std::this_thread::sleep_for(100us);
  };
  std::vector<double> latency_ms;
  // The first byte may find the relay still setting up; it is not timed.
  for (int i = -1; i < samples; ++i) {
    std::this_thread::sleep_for(20ms);
    const size_t before = wire.count();
    const Clock::time_point pressed = Clock::now();
    if (write(terminal, "5", 1) != 1) Fail("cannot write to the relay's terminal");
    wait_for_byte(before + 1);
    if (i >= 0) latency_ms.push_back(Milliseconds(wire.TimeOf(before) - pressed));
  }
  kill(relay, SIGKILL);
  waitpid(relay, nullptr, 0);
  close(terminal);
  return latency_ms;
}

// The walk through the console.
void Walk(Figures& figures, int samples) {
  Console c;
  c.Expect(kInstructionText);
  figures.Add("startup_ms", Milliseconds(Clock::now() - c.spawned));
  c.Quiet();
  figures.Add("terminal_bytes.first_screen", static_cast<double>(c.session.output().size()));

  size_t mark = c.session.output().size();
  c.session.Type(kPageDown);
  c.Expect(kMenuText);
  c.Quiet();
  figures.Add("terminal_bytes.main_screen", static_cast<double>(c.session.output().size() - mark));

  const KeyFigures panel = PressAndTime(c, "5", samples, kUp500kOpcode);
  figures.Add("key_to_wire.front_panel.median_ms", Percentile(panel.latency_ms, 50));
  figures.Add("key_to_wire.front_panel.p95_ms", Percentile(panel.latency_ms, 95));

  c.ToFineTuning();
  const KeyFigures tune = PressAndTime(c, "N", samples, kSetFrequencyOpcode);
  figures.Add("key_to_wire.fine_tuning.median_ms", Percentile(tune.latency_ms, 50));
  figures.Add("key_to_wire.fine_tuning.p95_ms", Percentile(tune.latency_ms, 95));
  figures.Add("terminal_bytes.fine_tuning_step", Percentile(tune.terminal_bytes, 50));

  // With the quiet time after each command the line carries whole commands
  // at its own pace; the share of the line is what that pace allows.
  const FullRing ring = FullRingRate(c, 7ms, 4s);
  const double paced_bytes_per_s = kFrameBytes / (kFrameBytes * kByteSeconds + kFrameGapSeconds);
  figures.Add("line_use.full_ring_bytes_per_s", ring.bytes_per_second);
  figures.Add("line_use.full_ring_percent", 100.0 * ring.bytes_per_second / paced_bytes_per_s);
  figures.Add("line_use.full_ring_cpu_percent", ring.cpu_percent);
  figures.Add("pacing.frames_per_s", ring.bytes_per_second / kFrameBytes);

  // Out of tuning, through a scan and back, so the peak covers a file read.
  c.session.Type("O");
  c.Quiet();
  c.ToScan();
  c.session.Type(" ");
  c.Quiet();
  c.session.Type("\r");
  c.Quiet();
  figures.Add("memory.peak_rss_kib", static_cast<double>(PeakResidentKib(c.session.pid())));
  c.session.Type("Q");
  const int status = c.session.WaitExit();
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("vorad did not quit cleanly");
}

// One waiting state: how to get there, and how long to sit in it.
struct IdleState {
  std::string name;
  std::function<void(Console&)> enter;
  double longest_seconds;  // the state's own end, if it has one
};

void SitIdle(Figures& figures, const IdleState& state, double seconds) {
  Console c;
  state.enter(c);
  seconds = std::min(seconds, state.longest_seconds);
  const pid_t pid = c.session.pid();
  const double cpu_before = CpuSeconds(pid);
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  // What the terminal gets meanwhile, burst by burst.
  std::vector<double> bursts;
  size_t mark = c.session.output().size();
  while (Clock::now() < end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (!c.session.WaitFor([&] { return c.session.output().size() > mark; }, left)) break;
    // A burst that does not settle within a second is taken as it is.
    (void)c.session.WaitForQuiet(50ms, 1s);
    bursts.push_back(static_cast<double>(c.session.output().size() - mark));
    mark = c.session.output().size();
  }
  const double cpu = CpuSeconds(pid) - cpu_before;
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  figures.Add("idle_cpu." + state.name + "_percent", 100.0 * cpu / wall);
  if (state.name == "scan" && !bursts.empty()) figures.Add("terminal_bytes.scan_step", Percentile(bursts, 50));
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = bench::ParseWindowOptions(argc, argv, "console_bench", {10, 50});
  if (!options) return 2;
  const double seconds = options->seconds;
  const int samples = options->samples;

  Figures figures;
  const std::vector<double> relay = RelayLatency(samples);
  figures.Add("key_to_wire.pty_relay.median_ms", Percentile(relay, 50));
  figures.Add("key_to_wire.pty_relay.p95_ms", Percentile(relay, 95));
  Walk(figures, samples);

  // The instructions go by themselves after 15 seconds.
  const std::vector<IdleState> states = {
      {"instructions", [](Console& c) { c.Expect(kInstructionText); c.Quiet(); }, 13.0},
      {"main_menu", [](Console& c) { c.ToMainMenu(); }, 1e9},
      {"fine_tuning", [](Console& c) { c.ToMainMenu(); c.ToFineTuning(); }, 1e9},
      {"memory_stepping",
       [](Console& c) {
         c.ToMainMenu();
         c.session.Type("[");
         c.Expect(kStepMessage);
         c.Quiet();
       },
       1e9},
      {"pick_list",
       [](Console& c) {
         c.ToMainMenu();
         c.session.Type("S");
         c.Expect(kScanListName);
         c.Quiet();
       },
       1e9},
      {"scan", [](Console& c) { c.ToMainMenu(); c.ToScan(); }, 1e9},
  };
  std::vector<std::thread> sitters;
  for (const IdleState& state : states)
    sitters.emplace_back([&figures, &state, seconds] { SitIdle(figures, state, seconds); });
  for (std::thread& t : sitters) t.join();

  figures.Print();
  return 0;
}
