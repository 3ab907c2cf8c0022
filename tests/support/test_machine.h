// The test machine: a machine on a virtual clock with a scripted keyboard.
//
// Time only moves when the program waits: WaitUntil() jumps straight to the
// deadline or to the next scripted event, whichever is first. A program that
// waits for input with nothing left in the script and no deadline would hang
// forever; the test machine throws ScriptExhausted instead, which ends the
// test's run of the program cleanly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pc/dos.h"
#include "pc/file_system.h"
#include "pc/machine.h"
#include "pc/ram_disk.h"

namespace testsupport {

inline constexpr int64_t kMs = 1000000;
inline constexpr int64_t kSecond = 1000 * kMs;

struct ScriptExhausted {
  int64_t time = 0;
};

class VirtualHost : public pc::Host {
 public:
  int64_t Now() override { return now_; }
  int64_t WallNanosSinceMidnight() override;
  void WaitUntil(int64_t deadline) override;
  void Bell() override { ++bells_; }
  int TerminationRequested() override {
    if (quiet_queries_ > 0 && --quiet_queries_ == 0) {
      termination_ = delayed_signal_;
      return 0;
    }
    return termination_;
  }

  // Runs `action` when the virtual clock reaches `time`.
  void At(int64_t time, std::function<void()> action);
  // The wall clock reads `seconds_since_midnight` at virtual time 0.
  void SetWallClock(double seconds_since_midnight) { wall_start_ = static_cast<int64_t>(seconds_since_midnight * 1e9); }
  // Give up (ScriptExhausted) when the clock would pass this time.
  void SetTimeLimit(int64_t limit) { limit_ = limit; }
  void RequestTermination(int signal) { termination_ = signal; }
  // Something beside the machine with deadlines of its own (a COM
  // backend's Service), run by the wait as the real host's wait runs it.
  void AddService(std::function<int64_t()> deadline, std::function<void(int64_t now)> run) {
    services_.push_back({std::move(deadline), std::move(run)});
  }
  // The request comes after the program has looked for one `queries` more
  // times: for a signal in the middle of work that never waits.
  void RequestTerminationAfterQueries(int queries, int signal) {
    quiet_queries_ = queries;
    delayed_signal_ = signal;
  }

  int bells() const { return bells_; }
  void ResetBells() { bells_ = 0; }
  bool HasPendingEvents() const { return !events_.empty(); }

 private:
  void RunDue();

  int64_t now_ = 0;
  int64_t wall_start_ = 12 * 3600 * 1000000000LL;  // noon
  int64_t limit_ = 24 * 3600 * 1000000000LL;
  std::multimap<int64_t, std::function<void()>> events_;
  struct Service {
    std::function<int64_t()> deadline;
    std::function<void(int64_t)> run;
  };
  std::vector<Service> services_;
  int bells_ = 0;
  int termination_ = 0;
  int quiet_queries_ = 0;
  int delayed_signal_ = 0;
};

// Records every byte a UART puts on the wire, with its start time.
class SerialRecorder : public pc::SerialLine {
 public:
  struct Byte {
    uint8_t value;
    int64_t time;
  };
  void Transmit(uint8_t byte, int64_t time) override { bytes_.push_back({byte, time}); }
  void LineSettingsChanged(const pc::LineSettings& s) override {
    settings_ = s;
    settings_changes_.push_back(s);
  }
  void ModemControlChanged(bool dtr, bool rts) override {
    dtr_ = dtr;
    rts_ = rts;
    ++modem_changes_;
  }
  uint8_t ModemLines() override { return modem_lines_; }

  const std::vector<Byte>& bytes() const { return bytes_; }
  std::vector<uint8_t> Values() const;
  void Clear() { bytes_.clear(); }
  const pc::LineSettings& settings() const { return settings_; }
  // Every change of the line settings the line was told of, oldest first.
  const std::vector<pc::LineSettings>& settings_changes() const { return settings_changes_; }
  int modem_changes() const { return modem_changes_; }
  bool dtr() const { return dtr_; }
  bool rts() const { return rts_; }
  void set_modem_lines(uint8_t v) { modem_lines_ = v; }

 private:
  std::vector<Byte> bytes_;
  pc::LineSettings settings_;
  std::vector<pc::LineSettings> settings_changes_;
  bool dtr_ = false, rts_ = false;
  int modem_changes_ = 0;
  uint8_t modem_lines_ = 0;
};

// A machine with a virtual host, a recorder on COM1 and a current directory
// of its own in memory. The console's scratch file is a private file of the
// machine, as vorad has it.
class TestMachine {
 public:
  struct Options {
    bool monochrome = false;
    bool mouse = true;
    std::string command_tail;
    bool com1 = true;               // a recorder behind COM1
    pc::SerialLine* com1_line = nullptr;  // behind COM1 instead of the recorder
    int64_t com_min_gap = 0;        // pacing gap after each byte (ns)
    pc::RigView* com1_rig_view = nullptr;  // what the line on COM1 tells of the rig
    // COM1 on a line that also tells of the rig, as the line to the rig does.
    template <class Line>
    static Options OnRigLine(Line* line) {
      Options o;
      o.com1_line = line;
      o.com1_rig_view = line;
      return o;
    }
    // The current directory, shared with another machine or on the host;
    // nullptr: a RAM disk of this machine's own.
    pc::FileSystem* files = nullptr;
    std::vector<std::string> private_names = {"DIRFILE"};
  };
  TestMachine();
  explicit TestMachine(Options options);
  ~TestMachine();

  pc::Machine& machine() { return *machine_; }
  VirtualHost& host() { return host_; }
  SerialRecorder& com1() { return com1_; }
  // The current directory, by the host's names of its files.
  pc::FileSystem& files() { return *files_; }
  // The test machine's own RAM disk (not there when Options::files was given).
  pc::RamDisk& disk() { return *own_disk_; }

  // A file of the current directory: written anew, read whole (empty when
  // there is none), there or not (a directory counts), taken away.
  void WriteFile(const std::string& name, const std::string& contents);
  std::string ReadFile(const std::string& name) const;
  bool FileExists(const std::string& name) const;
  void RemoveFile(const std::string& name);
  // Every regular file of a host directory, written into the current one.
  void CopyFrom(const std::filesystem::path& directory);
  // The same for a private file of the machine (by its DOS name, DIRFILE).
  void WritePrivateFile(const std::string& name, const std::string& contents);
  std::string ReadPrivateFile(const std::string& name) const;
  bool PrivateFileExists(const std::string& name) const;

  // --- Keys, at virtual times (relative to now when `at` is negative: use
  // the Key helpers below). The stroke goes through IRQ1 as a real key does.
  void KeyAt(int64_t time, pc::KeyStroke stroke);
  // Types each character of `text` (ASCII, with PC scan codes), `gap` apart,
  // starting at `time`.
  void TypeAt(int64_t time, const std::string& text, int64_t gap = 50 * kMs);

  // --- Screen readers ----------------------------------------------------
  // Row text (1-based row) of a page, 80 characters, code page 437 bytes.
  std::string Row(int row, int page = 0) const;
  uint8_t Char(int row, int column, int page = 0) const;  // 1-based
  uint8_t Attr(int row, int column, int page = 0) const;  // 1-based
  // The cursor of page 0, 1-based.
  int CursorRow() const;
  int CursorColumn() const;

  // Runs `program` until it returns, exits (ProgramExit) or runs out of
  // script; returns the exit if there was one.
  struct RunResult {
    bool returned = false;
    bool exited = false;
    bool exhausted = false;
    int status = 0;
    int signal = 0;
  };
  RunResult Run(const std::function<void()>& program);

 private:
  Options options_;
  VirtualHost host_;
  SerialRecorder com1_;
  std::unique_ptr<pc::RamDisk> own_disk_;
  pc::FileSystem* files_;
  std::unique_ptr<pc::Machine> machine_;
};

// One character on the rig's line, 4800 baud 8N2 (11 bits), in ns.
inline constexpr int64_t kRigCharacter = 11LL * 24 * 1'000'000'000 / 115200;

// The line the rig speaks, as the driver leaves it in the UART: divisor 24
// (4800 baud), 8 data bits, no parity, 2 stop bits, LCR 07h.
inline pc::LineSettings RigLineSettings() {
  pc::LineSettings s;
  s.divisor = 24;
  s.data_bits = 8;
  s.parity = 'N';
  s.stop_bits = 2;
  s.lcr = 0x07;
  return s;
}

// PC keystrokes by name.
namespace keys {
pc::KeyStroke Char(char c);  // ASCII with its scan code
pc::KeyStroke Extended(uint8_t scan);
inline pc::KeyStroke Enter() { return {28, 13}; }
inline pc::KeyStroke Esc() { return {1, 27}; }
inline pc::KeyStroke Tab() { return {15, 9}; }
inline pc::KeyStroke Backspace() { return {14, 8}; }
inline pc::KeyStroke Space() { return {57, ' '}; }
inline pc::KeyStroke Up() { return {72, 0}; }
inline pc::KeyStroke Down() { return {80, 0}; }
inline pc::KeyStroke Left() { return {75, 0}; }
inline pc::KeyStroke Right() { return {77, 0}; }
inline pc::KeyStroke Home() { return {71, 0}; }
inline pc::KeyStroke End() { return {79, 0}; }
inline pc::KeyStroke PgUp() { return {73, 0}; }
inline pc::KeyStroke PgDn() { return {81, 0}; }
inline pc::KeyStroke Ins() { return {82, 0}; }
inline pc::KeyStroke Del() { return {83, 0}; }
inline pc::KeyStroke CtrlHome() { return {119, 0}; }
inline pc::KeyStroke CtrlEnd() { return {117, 0}; }
inline pc::KeyStroke CtrlBackspace() { return {14, 127}; }
inline pc::KeyStroke CtrlEnter() { return {28, 10}; }
inline pc::KeyStroke ShiftTab() { return {15, 0}; }
inline pc::KeyStroke F(int n) { return {static_cast<uint8_t>(58 + n), 0}; }       // F1-F10
inline pc::KeyStroke AltF(int n) { return {static_cast<uint8_t>(103 + n), 0}; }   // Alt+F1-F10
inline pc::KeyStroke ShiftAlone() { return {42, 0, true}; }
inline pc::KeyStroke CtrlAlone() { return {29, 0, true}; }
}  // namespace keys

}  // namespace testsupport
