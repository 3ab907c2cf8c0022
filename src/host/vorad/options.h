// The host's own command line.
//
//   vorad [--com1=DEV] ... [--com4=DEV] [--mono] [--no-mouse] [--trace=FILE]
//         [--cat-delay=MS] [--frame-gap=MS] [--block-timeout=MS] [--rigctld[=[ADDR:]PORT]]
//         [--rigctld-vfo] [--rig=STATE,...] [--help] [--version] [DOS command tail...]
//
// Arguments that start with "--" are the host's (each value either as
// --opt=VALUE or as the next argument); a lone "--" ends them. Every other
// argument goes, joined by single blanks, into the program's DOS command
// tail, so "vorad --com3=/dev/ttyUSB0 /COM3" reads as the operator means it.
// --rigctld takes its value only after '=', so the argument behind it stays
// the console's; one that reads as [ADDR:]PORT is refused, being the
// operator's "--rigctld 4533" and nothing the console takes.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "rigsim/ft757_model.h"

namespace host {

struct Options {
  // The device behind COM1-COM4: a path, or "sim" for the built-in
  // transceiver simulator.
  std::array<std::string, 4> com = {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"};
  std::array<bool, 4> com_named = {false, false, false, false};  // given on the command line
  bool monochrome = false;   // --mono (also when NO_COLOR is set)
  bool mouse = true;         // --no-mouse clears it
  std::string trace_file;    // --trace=FILE: empty for none
  std::optional<int> cat_delay_ms;  // --cat-delay=MS: pacing after each byte
  std::optional<int> frame_gap_ms;  // --frame-gap=MS: quiet time after each frame
  std::optional<int> block_timeout_ms;  // --block-timeout=MS: the rig's, as modelled
  // --rigctld[=[ADDR:]PORT]: serve the rigctld protocol; "" for the default
  // address (127.0.0.1:4532). Unset: no server.
  std::optional<std::string> rigctld;
  // --rigctld-vfo: serve Hamlib's VFO mode, each command naming its VFO.
  bool rigctld_vfo = false;
  // --rig=STATE,...: the rig's switches as the operator knows them at
  // start, for a rig that cannot be asked.
  rigsim::SwitchStatement rig_switches;
  bool key_test = false;     // --key-test: show each key's scan and character code
  bool help = false;
  bool version = false;
  std::string command_tail;  // the DOS command tail
};

struct ParsedOptions {
  Options options;
  // Set when the program should end at once with this status (help,
  // version, a bad option), after printing `out` to standard output and
  // `err` to standard error.
  std::optional<int> exit_status;
  std::string out;
  std::string err;
};

// `args` without the program name. `environment_no_color`: NO_COLOR is set.
ParsedOptions ParseOptions(const std::vector<std::string>& args, bool environment_no_color = false);

std::string UsageText();
std::string VersionText();

}  // namespace host
