// The rigctld protocol, as Hamlib's rigctld serves it and its NET rigctl
// client (Hamlib model 2) and the programs built on Hamlib speak it, for a
// rig that answers nothing: every answer comes from the state tracked from
// the bytes sent, and every set command becomes blocks for the rig.
//
// A line holds one command or several. A short command is one character
// ("f"), so "fv" is two of them; a long one is a word ("\get_freq"). Its
// arguments follow, each up to the next blank ("F14074000" works too). A
// command may carry a prefix that asks for the extended reply: '+' puts
// each part on a line of its own, ';', '|' or ',' put that character
// between the parts ("f;v" is f, then v with ';'). Plain replies are the
// values, one to a line, for a get, and "RPRT 0" for a set; an error is
// "RPRT -n" with Hamlib's error number. Extended replies echo the command
// and its arguments, label each value and always end in "RPRT n".
//
// VFO arguments. In Hamlib's VFO mode (rigctld --vfo) a client names the
// VFO of each command ("f VFOB", "F VFOB 14100000"); the server says which
// mode it serves in \chk_vfo, and Hamlib's client follows that answer;
// each client may change its own with \set_vfo_opt. A word right after a
// command that names a VFO is taken as its VFO in either mode, so only
// \chk_vfo and \dump_state differ between them.
//
// What a selection (V) means for a client's reads and sets, and when it
// moves the rig: the VFO model, in rigctld_session.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host::rigctld {

// Hamlib's error numbers, as they go on the wire after "RPRT ".
enum class Status : int {
  Ok = 0,
  InvalidParameter = -1,  // a bad or missing argument, a frequency out of range
  NotImplemented = -4,    // no such command
  IoError = -6,           // the port to the rig is down
  Rejected = -9,          // not carried out: the tracked rig did not, or could not be sure to
  NotAvailable = -11,     // a command this rig cannot do, or a value nobody knows
  Busy = -14,             // the queue to the rig is full, or the console's commands must stay together
  InvalidVfo = -16,
};

// How the server serves: Hamlib's plain mode, or its VFO mode.
struct ServeMode {
  bool vfo_arguments = false;  // \chk_vfo answers 1; \dump_state offers VFO-targeted frequencies
};

struct CommandRow;  // a command's row in the table (rigctld_commands.h)

struct Command {
  const CommandRow* row = nullptr;  // its row; nullptr when unknown
  std::string name;  // Hamlib's long name ("set_freq"), or the word as sent when unknown
  std::optional<std::string> vfo;  // the VFO it names, as sent ("VFOB", "Main")
  std::vector<std::string> args;
  // 0 for plain replies; for extended replies what goes between the parts
  // ('\n' for the '+' prefix).
  char separator = 0;
  // Not Ok when the command cannot run as sent (unknown, arguments missing).
  Status error = Status::Ok;
};

// What a command answers: values with their labels for extended replies
// (an empty label prints the value alone), and the status.
struct Reply {
  std::vector<std::pair<std::string, std::string>> values;
  Status status = Status::Ok;
  // The plain reply ends in "RPRT 0" after the values, as Hamlib's server
  // answers \get_lock_mode.
  bool report_after_values = false;
};

// A reply that is only a status.
Reply Error(Status s);

// The bytes of the reply, line ends included.
std::string FormatReply(const Command& command, const Reply& reply);

// The answer to \dump_state: the rig's ranges, steps and abilities.
std::string DumpStateText(ServeMode mode = {});

// Hz to the rig's units (10 Hz), rounded to the nearest; nothing when the
// text is not a number or the frequency is outside the rig's range.
std::optional<uint32_t> ParseFrequency(std::string_view text);

// Words compared as Hamlib compares them: without regard to case.
bool SameWord(std::string_view a, std::string_view b);

// A VFO as a client names it.
enum class VfoName { A, B, Memory, VfoMode, Current, Transmit, Invalid, NotAVfo };
VfoName ParseVfo(std::string_view s);

}  // namespace host::rigctld
