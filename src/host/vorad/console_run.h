// One run of the modelled PC on the terminal: the loop and the terminal
// taken, the machine built over them, each COM port, the rigctld server and
// the trace registered with the loop, the console (or the key test) run
// until it ends, whatever way. Then, beside the loop, the exit drain: what
// still waits for the rig goes out, paced, while the ports take it, with
// programs no longer heard; and the terminal is given back.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "host/loop/pollable.h"
#include "host/line/rig_line.h"
#include "host/line/trace.h"
#include "host/rigctld/rigctld_server.h"
#include "pc/machine.h"

namespace host {

struct RunSetup {
  pc::MachineConfig machine;
  // The line behind each COM port that has a UART (null for none).
  std::array<RigLine*, pc::kComPorts> lines{};
  // Every port's line, those that could not be opened included, for the
  // drain and the panel.
  std::array<RigLine*, pc::kComPorts> all_lines{};
  RigctldServer* server = nullptr;
  TraceFile* trace = nullptr;
  // More for the loop to serve while the console runs (the keepers of
  // each rig's memory); null entries are ignored.
  std::vector<Pollable*> watchers;
  bool key_test = false;
  std::string title;  // the terminal's window title while it runs
};

struct RunEnd {
  int status = 0;
  int signal = 0;            // the signal the program ended of, or 0
  std::string start_error;   // the terminal could not be taken
  std::string failure;       // an internal error
  // What the console left on its screen, where it carries a message the
  // operator must read after the end (the no-port message, an error
  // report); empty otherwise.
  std::vector<std::string> last_screen;
  // The fatal report came of the help file: missing, or empty.
  bool help_missing = false;
  bool help_empty = false;
};

RunEnd RunOnTerminal(const RunSetup& setup);

}  // namespace host
