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
// mode it serves in \chk_vfo, and Hamlib's client follows that answer. A
// word right after a command that names a VFO is taken as its VFO in
// either mode, so only \chk_vfo and \dump_state differ between them.
//
// This rig's commands (everything else answers "not available", -11):
//   F/f  frequency: 0A with packed BCD in 10 Hz units; 0.5 to 29.99999 MHz,
//        rounded to the nearest 10 Hz; refused in memory mode, where the rig
//        ignores 0A. On the VFO that is not active (VFO mode only): select
//        it, set, select back.
//   V/v  VFOA, VFOB, MEM (VFO and currVFO also accepted): 05 to change the
//        active VFO, 02 to change between VFO and memory mode.
//   S/s  split on or off (01); the transmit VFO is always the one that is
//        not active, so "S 1 X" needs X to be the other VFO.
//   U/u  LOCK (dial lock, 04) and RIT (the clarifier switched on or off,
//        09; its offset is set by a knob and unknown, so J/j are not
//        available).
//   G    TOGGLE 05, FROM_VFO 03, TO_VFO 06, BAND_UP 07, BAND_DOWN 08.
//   e    the memory channel selected.
//   \dump_state, \chk_vfo, \get_lock_mode (always 0), q.
//
// Nothing made up. A get of something the tracked rig does not know (a
// frequency never sent, a switch never stated) answers "not available"; a
// set that would have to toggle a switch whose state is unknown is refused
// (-9), never answered "RPRT 0" with nothing done. A toggling command is
// sent only when the tracked state differs from what is asked, decided
// from the state at the moment the line is free.
//
// Reading costs the rig nothing. Hamlib's client reads VFO B by selecting
// it, reading and selecting A again, at every connect. So a selection (V)
// is answered at once and held for the client a short while: the client's
// reads meanwhile see the VFO it selected, and a selection undone within
// the hold never reaches the rig. One that stays goes out when the hold
// ends, before the client's next set, or when the client leaves.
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
  Rejected = -9,          // not carried out: the tracked rig did not, or could not be sure to
  NotAvailable = -11,     // a command this rig cannot do, or a value nobody knows
  Busy = -14,             // the queue to the rig is full, or the console's commands must stay together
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
  GetLockMode,
  DumpState,
  ChkVfo,
  Quit,
  NotAvailable,  // a Hamlib command this rig has nothing for
  Unknown,       // not a command at all
};

// How the server serves: Hamlib's plain mode, or its VFO mode.
struct ServeMode {
  bool vfo_arguments = false;  // \chk_vfo answers 1; \dump_state offers VFO-targeted frequencies
};

struct Command {
  Verb verb = Verb::Unknown;
  std::string name;  // Hamlib's long name ("set_freq"), or the word as sent when unknown
  std::optional<std::string> vfo;  // the VFO it names, as sent ("VFOB", "Main")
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
  // The plain reply ends in "RPRT 0" after the values, as Hamlib's server
  // answers \get_lock_mode.
  bool report_after_values = false;
};

// The bytes of the reply, line ends included.
std::string FormatReply(const Command& command, const Reply& reply);

// The answer to \dump_state: the rig's ranges, steps and abilities.
std::string DumpStateText(ServeMode mode = {});

// Hz to the rig's units (10 Hz), rounded to the nearest; nothing when the
// text is not a number or the frequency is outside the rig's range.
std::optional<uint32_t> ParseFrequency(std::string_view text);

// Where the rig is switched to: VFO mode on a VFO, or memory mode (on the
// VFO that was active, when that matters).
struct Selection {
  rigsim::Mode mode = rigsim::Mode::Vfo;
  std::optional<rigsim::Vfo> vfo;  // in memory mode: unset when it does not matter
  bool operator==(const Selection&) const = default;
};

// What a set command wants of the rig, decided block by block.
struct Plan {
  // The next block given the state at send time, or nothing when done.
  // Sets `refused` when the rig would not do what is asked in that state,
  // or when the state is not known well enough to tell what to send.
  std::function<std::optional<RigBlock>(const rigsim::RigState&, bool* refused)> next;
  // True when the state after shows what was asked.
  std::function<bool(const rigsim::RigState&)> reached;
  // Asks for a state rather than a key press: when the state shows it
  // already, nothing needs sending and the answer comes at once.
  bool for_a_state = false;
};

// The plan that switches the rig to `want`.
Plan SelectPlan(Selection want);

// How a command is carried out: a reply at once, or a plan for the rig.
struct Action {
  std::optional<Reply> reply;  // set: answered from the state alone
  std::optional<Plan> plan;    // set: blocks to send, then the reply
  bool close = false;          // q: the client is done
};

// Answers a get from `state`, or validates a set and returns its plan. A
// selection (set_vfo) is not for Evaluate: the session holds it.
Action Evaluate(const Command& command, const rigsim::RigState& state, ServeMode mode = {});

// One client's commands in order: answers at once what the state answers,
// sends a set command's blocks through the rig and answers when it is done.
// While a set is in flight the rest of the line and later lines wait.
// Times are the host's monotonic ns.
class Session {
 public:
  using Writer = std::function<void(std::string_view bytes)>;
  // True while the client's answers have room; while not, the session
  // stops between commands and goes on at the next Resume().
  using Room = std::function<bool()>;

  Session(RigAccess& rig, std::string source, Writer write, ServeMode mode = {}, Room room = nullptr);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // A complete line from the client, without its line end. Only when
  // Ready(); lines that arrive meanwhile wait with the caller.
  void FeedLine(std::string_view line, int64_t now);
  // Runs the commands waiting behind a finished request (or for room);
  // true when some were waiting.
  bool Resume(int64_t now);
  // Sends a held selection whose hold has run out.
  void Service(int64_t now);
  // When Service() next has something to do, or pc::kNever.
  int64_t NextDeadline() const;
  // The client will send nothing more: a held selection goes out now.
  void EndOfInput(int64_t now);

  // Nothing in flight and no command of the last line waiting.
  bool Ready() const { return !InFlight() && pending_.empty(); }
  // A set waits for the rig: its own blocks, or the held selection's
  // before it.
  bool InFlight() const { return in_flight_ != 0 || behind_selection_; }
  // Nothing more to do for the client: ready, and no selection held or on
  // its way to the rig.
  bool Idle() const { return Ready() && !held_; }
  // The client sent q: its replies go out, then the connection closes.
  bool Closing() const { return closing_; }

  // The most blocks one set command may send (a frequency on the VFO that
  // is not active, from memory mode: there and back again); a command that
  // has not got where it was asked by then is answered as rejected.
  static constexpr int kMaxBlocks = 5;
  // How long a selection is held before it goes out to the rig.
  static constexpr int64_t kSelectionHold = 150'000'000;

 private:
  struct Held {
    Selection want;
    int64_t until = 0;
    uint64_t serial = 0;
    bool sent = false;  // on its way to the rig
    uint64_t request = 0;
  };

  void RunPending(int64_t now);
  void Select(const Command& command, int64_t now);
  void SendHeld();
  // The tracked state, as this client's held selection makes it look.
  rigsim::RigState View() const;
  // Submits a plan; `done` is called once with (carried out, refused,
  // reached). The request's id, or 0 when it is over already (done called)
  // or the queue had no room (done not called; `full` set).
  uint64_t Start(Plan plan, std::function<void(bool, bool, bool)> done, bool* full);
  void Finish(const Command& command, bool carried_out, bool refused, bool reached);

  RigAccess& rig_;
  std::string source_;
  Writer write_;
  ServeMode mode_;
  Room room_;
  std::vector<Command> pending_;  // in reverse order: the next at the back
  uint64_t in_flight_ = 0;
  std::optional<Held> held_;
  bool behind_selection_ = false;  // the next command waits for the held selection to go out
  uint64_t next_serial_ = 1;
  bool closing_ = false;
};

}  // namespace host::rigctld
