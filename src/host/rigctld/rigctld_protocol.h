// The rigctld protocol, as Hamlib's rigctld serves it and its NET rigctl
// client (Hamlib model 2) and the programs built on Hamlib speak it, for a
// rig that answers nothing: every answer comes from the state tracked from
// the bytes sent, and every set command becomes blocks for the rig.
//
// A line holds one command or several, each a short name (one character,
// "f") or a long one ("\get_freq") followed by its arguments, separated by
// blanks. A command may carry a prefix that asks for the extended reply:
// '+' puts each part on a line of its own, ';', '|' or ',' put that
// character between the parts. Plain replies are the values, one to a line,
// for a get, and "RPRT 0" for a set; an error is "RPRT -n" with Hamlib's
// error number. Extended replies echo the command and its arguments, label
// each value and always end in "RPRT n".
//
// This rig's commands (everything else answers "not available", -11):
//   F/f  frequency: 0A with packed BCD in 10 Hz units; 0.5 to 29.99999 MHz,
//        rounded to the nearest 10 Hz; refused in memory mode, where the rig
//        ignores 0A.
//   V/v  VFOA, VFOB, MEM (VFO and currVFO also accepted): 05 to change the
//        active VFO, 02 to change between VFO and memory mode.
//   S/s  split on or off (01); the transmit VFO is always the one that is
//        not active, so "S 1 X" needs X to be the other VFO.
//   U/u  LOCK (dial lock, 04) and RIT (the clarifier switched on or off,
//        09; its offset is set by a knob and unknown, so J/j are not
//        available).
//   G    TOGGLE 05, FROM_VFO 03, TO_VFO 06, BAND_UP 07, BAND_DOWN 08.
//   e    the memory channel selected.
//   \dump_state, \chk_vfo, q.
// A toggling command is sent only when the tracked state differs from
// what is asked, decided from the state at the moment the line is free.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/ports/rig_access.h"
#include "rigsim/ft757_model.h"

namespace host::rigctld {

// Hamlib's error numbers, as they go on the wire after "RPRT ".
enum class Status : int {
  Ok = 0,
  InvalidParameter = -1,  // a bad or missing argument, a frequency out of range
  NotImplemented = -4,    // no such command
  IoError = -6,           // the port to the rig is down
  Rejected = -9,          // the tracked rig did not carry the command out
  NotAvailable = -11,     // a command this rig cannot do
  Busy = -14,             // the queue to the rig is full
  InvalidVfo = -16,
};

enum class Verb : uint8_t {
  GetFreq,
  SetFreq,
  GetVfo,
  SetVfo,
  GetSplitVfo,
  SetSplitVfo,
  GetFunc,
  SetFunc,
  VfoOp,
  GetMem,
  DumpState,
  ChkVfo,
  Quit,
  NotAvailable,  // a Hamlib command this rig has nothing for
  Unknown,       // not a command at all
};

struct Command {
  Verb verb = Verb::Unknown;
  std::string name;  // Hamlib's long name ("set_freq"), or the word as sent when unknown
  std::vector<std::string> args;
  // 0 for plain replies; for extended replies what goes between the parts
  // ('\n' for the '+' prefix).
  char separator = 0;
  // Not Ok when the command cannot run as sent (unknown, arguments missing).
  Status error = Status::Ok;
};

// The commands of one line, without its line end. After a command that
// cannot be parsed nothing more of the line is read: it is the last.
std::vector<Command> ParseLine(std::string_view line);

// What a command answers: values with their labels for extended replies
// (an empty label prints the value alone), and the status.
struct Reply {
  std::vector<std::pair<std::string, std::string>> values;
  Status status = Status::Ok;
};

// The bytes of the reply, line ends included.
std::string FormatReply(const Command& command, const Reply& reply);

// The answer to \dump_state: the rig's ranges, steps and abilities.
std::string DumpStateText();

// Hz to the rig's units (10 Hz), rounded to the nearest; nothing when the
// text is not a number or the frequency is outside the rig's range.
std::optional<uint32_t> ParseFrequency(std::string_view text);

// The 0A block for a frequency in 10 Hz units: packed BCD, least
// significant pair first.
RigBlock FrequencyBlock(uint32_t tens_of_hz);
RigBlock CommandBlock(rigsim::Opcode opcode);

// What a set command wants of the rig, decided block by block.
struct Plan {
  // The next block given the state at send time, or nothing when done.
  // Sets `refused` when the rig would not do what is asked in that state.
  std::function<std::optional<RigBlock>(const rigsim::RigState&, bool* refused)> next;
  // True when the state after shows what was asked.
  std::function<bool(const rigsim::RigState&)> reached;
};

// How a command is carried out: a reply at once, or a plan for the rig.
struct Action {
  std::optional<Reply> reply;  // set: answered from the state alone
  std::optional<Plan> plan;    // set: blocks to send, then the reply
  bool close = false;          // q: the client is done
};

// Answers a get from `state`, or validates a set and returns its plan.
Action Evaluate(const Command& command, const rigsim::RigState& state);

// One client's commands in order: answers at once what the state answers,
// sends a set command's blocks through the rig and answers when it is done.
// While a request is in flight the rest of the line and later lines wait.
class Session {
 public:
  using Writer = std::function<void(std::string_view bytes)>;

  Session(RigAccess& rig, std::string source, Writer write);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // A complete line from the client, without its line end. Only when
  // Ready(); lines that arrive meanwhile wait with the caller.
  void FeedLine(std::string_view line);
  // Runs the commands waiting behind a finished request; true when some
  // were waiting.
  bool Resume();

  // No request in flight and no command of the last line waiting.
  bool Ready() const { return in_flight_ == 0 && pending_.empty(); }
  bool InFlight() const { return in_flight_ != 0; }
  // The client sent q: its replies go out, then the connection closes.
  bool Closing() const { return closing_; }

  // The most blocks one set command may send; a command that has not got
  // where it was asked by then is answered as rejected.
  static constexpr int kMaxBlocks = 3;

 private:
  void RunPending();
  void Start(const Command& command, Plan plan);
  void Finish(const Command& command, bool carried_out, bool refused, bool reached);

  RigAccess& rig_;
  std::string source_;
  Writer write_;
  std::vector<Command> pending_;  // in reverse order: the next at the back
  uint64_t in_flight_ = 0;
  bool closing_ = false;
};

}  // namespace host::rigctld
