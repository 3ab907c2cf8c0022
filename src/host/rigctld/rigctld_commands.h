// The rigctld commands, one row each, as Hamlib's own server keeps them: a
// command's short letter and long name, how many arguments it takes,
// whether it may be given a VFO, the labels of its values in extended
// replies, what it does to the rig, and the handler that answers it or
// plans its blocks. Hamlib's commands that this rig has nothing for have
// rows too, so that they answer "not available" (-11) and a line holding
// several stays in step. A new command is a row, and a handler when it
// does something.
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
//   I/i  the split transmit frequency: that of the VFO that is not active,
//        set as A/B, 0A, A/B in one go (VFO mode only, as F); nothing sent
//        when it is known to hold it already.
//   X/x  the split mode: not implemented (-4), as Hamlib's own server
//        answers for this rig, whose mode is set on its front panel.
//   U/u  LOCK (dial lock, 04) and RIT (the clarifier switched on or off,
//        09; its offset is set by a knob and unknown, so J/j are not
//        available).
//   G    TOGGLE 05, FROM_VFO 03, TO_VFO 06, BAND_UP 07, BAND_DOWN 08.
//   e    the memory channel selected.
//   \dump_state, \chk_vfo and \set_vfo_opt (the client's own dialect),
//   \get_lock_mode (always 0), q.
//
// Nothing made up. A get of something the tracked rig does not know (a
// frequency never sent, a switch never stated) answers "not available"; a
// set that would have to toggle a switch whose state is unknown is refused
// (-9), never answered "RPRT 0" with nothing done. A toggling command is
// sent only when the tracked state differs from what is asked, decided
// from the state at the moment the line is free.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "host/rigctld/rigctld_plans.h"
#include "host/rigctld/rigctld_protocol.h"
#include "rigsim/ft757_model.h"

namespace host::rigctld {

// What a command is, which is how the session runs it: every fact of a
// command the session needs is here, in its row, and nowhere else.
enum class Effect : uint8_t {
  Answers,  // answered from the state or the server; nothing for the rig
  // A read of the rig's state that the client's selection changes (f, v,
  // s, u, e): Hamlib's client reads the frequency after each selection and
  // takes a failed read as a failed selection.
  Reads,
  // The read of the VFO (v): a client that the rig has moved away from
  // since its selection is answered the rig's VFO, and follows it.
  ReadsVfo,
  Sets,  // blocks for the rig, on the client's VFO
  // A set of the frequency: as Sets, and a newer one of the same client's
  // for the same VFO stands in for it while it waits for the line.
  Tunes,
  // Blocks for the rig that do not depend on the client's selection: the
  // split transmit frequency, whose VFO is the rig's. Hamlib's client
  // selects the transmit VFO around its split calls and takes the
  // selection back; sending it first would move the transmit VFO.
  SetsRig,
  Selects,  // a selection of a VFO (the handler says which), held for the client
  Dialect,  // the client's own dialect (the handler says which)
  Ends,     // the client is done: its replies go out, then the connection closes
};

// What a handler is given: the rig as the client sees it (its held
// selection applied), the rig as tracked, and how the server serves.
struct CommandContext {
  const rigsim::RigState& view;
  const rigsim::RigState& tracked;
  ServeMode mode;
};

// Called with a command that parsed: its arguments are there.
using CommandHandler = Action (*)(const Command& command, const CommandContext& context);

// An arity: every word to the end of the line.
inline constexpr int kRestOfLine = -1;

struct CommandRow {
  char short_name;        // 0: a long name only
  const char* long_name;  // without the backslash
  int arity;              // arguments after the VFO, or kRestOfLine
  bool takes_vfo;         // may be given a VFO first, as Hamlib's VFO mode gives one
  std::array<const char*, 2> labels;  // of the values, in extended replies; nullptr: none
  Effect effect;
  CommandHandler handler;
};

// The row of a short command ('f') or a long one ("get_freq"); nullptr
// when there is none.
const CommandRow* FindShortCommand(char c);
const CommandRow* FindLongCommand(std::string_view name);

// The commands of one line, without its line end. After a command that
// cannot be parsed nothing more of the line is read: it is the last.
std::vector<Command> ParseLine(std::string_view line);

// What the command's row makes of it in `context`: a reply, a plan for
// the rig, a selection or a dialect. A command that did not parse answers
// its error.
Action Evaluate(const Command& command, const CommandContext& context);

}  // namespace host::rigctld
