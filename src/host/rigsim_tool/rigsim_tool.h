// The parts of vorad-rigsim that are more than its main loop: its options,
// the line it listens on (a new pseudo-terminal or a device), and what it
// reads of that line's settings.
//
// On a pty the simulator holds the slave side open as well, so the master
// never sees a hang-up between two runs of the console. A pty carries no
// real speed, but its termios says what the console asked for (on Linux the
// master's termios is the slave's), so the session reads it before each
// batch of bytes and reports every change as a line event.
#pragma once

#include <termios.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/devices/sim_backend.h"
#include "host/unique_fd.h"
#include "pc/uart8250.h"
#include "rigsim/ft757_model.h"

namespace host {

struct RigsimOptions {
  bool log = false;  // one line per event instead of the panel
  int64_t block_timeout = rigsim::kDefaultBlockTimeout;
  std::string device;  // empty: a new pty
};

struct ParsedRigsimOptions {
  RigsimOptions options;
  // Set when the program should end at once with this status, after
  // printing `out` to standard output and `err` to standard error.
  std::optional<int> exit_status;
  std::string out;
  std::string err;
};

// `args` without the program name.
ParsedRigsimOptions ParseRigsimOptions(const std::vector<std::string>& args);
std::string RigsimUsageText();
std::string RigsimVersionText();

// What a termios says about the line, in the modelled UART's terms (a speed
// the divisor latch cannot give reads as divisor 0, "not set").
pc::LineSettings SettingsFromTermios(const termios& t);

class RigsimLine {
 public:
  // A new pty, raw at 4800 8N2 until the console sets it.
  static std::unique_ptr<RigsimLine> OpenPty(std::string* error);
  // A device, locked as the console locks its devices, opened exclusively
  // and set to 4800 8N2, raw. A path that is not a terminal (a FIFO) is
  // read as it is, with a note saying so.
  static std::unique_ptr<RigsimLine> OpenDevice(const std::string& path, std::string* error);
  RigsimLine(const RigsimLine&) = delete;
  RigsimLine& operator=(const RigsimLine&) = delete;

  int fd() const { return fd_.get(); }
  bool pty() const { return slave_hold_.valid(); }
  const std::string& path() const { return path_; }
  const std::string& note() const { return note_; }

 private:
  RigsimLine() = default;
  UniqueFd fd_;
  UniqueFd slave_hold_;
  std::string path_;
  std::string note_;
};

class RigsimSession {
 public:
  RigsimSession(std::unique_ptr<RigsimLine> line, int64_t block_timeout);

  // Looks at the pty's settings; a change is reported as a line event.
  void CheckLine(int64_t now);
  // Takes what the line holds (it has arrived by `now`); false, with
  // `*error` set, when the line has closed or failed.
  bool Pump(int64_t now, std::string* error);

  SimBackend& sim() { return sim_; }
  const RigsimLine& line() const { return *line_; }
  const pc::LineSettings& settings() const { return settings_; }

 private:
  std::unique_ptr<RigsimLine> line_;
  SimBackend sim_;
  pc::LineSettings settings_;
};

}  // namespace host
