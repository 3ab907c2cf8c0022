// The host's own command line: vorad [OPTION]... [DOS command tail...].
//
// The options are the rows of one table (options.cpp), from which both the
// parser and --help are made. Arguments that start with "--" are the host's
// (a value either as --opt=VALUE or as the next argument, which then may
// not start with '-'; no option takes a negative number), and so is "-h"
// for --help; a lone "--" ends them. Every other argument goes, joined by
// single blanks, into the program's DOS command tail, so
// "vorad --com3=/dev/ttyUSB0 /COM3" reads as the operator means it.
// --rigctld takes its value only after '=', so the argument behind it stays
// the console's; one that reads as [ADDR:]PORT is refused, being the
// operator's "--rigctld 4533" and nothing the console takes.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "host/line/com_factory.h"
#include "host/option_table.h"
#include "pc/machine.h"

namespace host {

// COMn's device when none is named: /dev/ttyS(n-1).
std::array<std::string, pc::kComPorts> DefaultComDevices();

// What the command line says. The settings each port's line to the rig is
// made from (--frame-gap, --block-timeout, --rig) are its base, handed to
// the ports as they are.
struct Options : ComSettings {
  // The device behind COM1-COM4: a path, or "sim" for the built-in
  // transceiver simulator.
  std::array<std::string, pc::kComPorts> com = DefaultComDevices();
  std::array<bool, pc::kComPorts> com_named{};  // given on the command line
  bool monochrome = false;   // --mono (also when NO_COLOR is set)
  bool mouse = true;         // --no-mouse clears it
  std::string trace_file;    // --trace=FILE: empty for none
  std::optional<int> cat_delay_ms;  // --cat-delay=MS: pacing after each byte
  // --rigctld[=[ADDR:]PORT]: serve the rigctld protocol; "" for the default
  // address (127.0.0.1:4532). Unset: no server.
  std::optional<std::string> rigctld;
  // --rigctld-allow=NETWORK,...|any: who may connect; implies --rigctld.
  // Unset: every peer, and then the server may listen on loopback only.
  std::optional<std::string> rigctld_allow;
  // --rigctld-vfo: serve Hamlib's VFO mode, each command naming its VFO.
  bool rigctld_vfo = false;
  // --hub: the line to the rig and the server without the console.
  bool hub = false;
  // --forget: start without what was remembered of each rig.
  bool forget = false;
  // --config=FILE: read only FILE, not the user's and the system's files.
  std::optional<std::string> config_file;
  bool show_config = false;  // --show-config: print the options in force
  bool key_test = false;     // --key-test: show each key's scan and character code
  bool help = false;         // --help or -h
  bool bash_completion = false;  // --bash-completion: print the completion script
  bool version = false;
  std::string command_tail;  // the DOS command tail
};

// One option as given (on the command line or in a config file), by its
// key: the long name without "--", "com2" for a numbered one.
struct GivenOption {
  std::string key;
  std::optional<std::string> value;
  std::string from;  // "the command line", or "FILE, line N"
};

struct ParsedOptions {
  Options options;
  // The options given, in order, each as it was taken.
  std::vector<GivenOption> given;
  // Set when the program should end at once with this status (help,
  // version, a bad option), after printing `out` to standard output and
  // `err` to standard error.
  std::optional<int> exit_status;
  std::string out;
  std::string err;
};

// `args` without the program name. `environment_no_color`: NO_COLOR is set.
ParsedOptions ParseOptions(const std::vector<std::string>& args, bool environment_no_color = false);
// The same over `start` (what the config files said): the command line
// has the last word.
ParsedOptions ParseOptions(const std::vector<std::string>& args, Options start);

// The config file's side of the table. A key is a long option without its
// "--" ("com1", "rigctld"). KeyValue(): how the key takes a value, or
// nullopt for a key that is not one (unknown, or an option only the
// command line takes, such as --help).
std::optional<OptionValue> KeyValue(const std::string& key);
// Takes `key` with `value` (nullopt: the bare key) into `options`; empty,
// or what is wrong with it.
std::string TakeKey(Options& options, const std::string& key, const std::optional<std::string>& value);
// Every key, in the order --help lists the options ("com1" ... "com4").
std::vector<std::string> ConfigKeys();
// The usage error's message as the program prints it, and its status.
inline constexpr int kUsageErrorStatus = 2;
std::string UsageErrorText(const std::string& message);

std::string UsageText();
// The bash completion script for these options (completion.h).
std::string CompletionScript();
std::string VersionText();

}  // namespace host
