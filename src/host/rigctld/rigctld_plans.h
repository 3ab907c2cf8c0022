// How a rigctld set command becomes blocks for the rig. The rig answers
// nothing and most of its keys toggle, so what to send depends on the state
// at the moment the line is free, not when the command came: a plan is
// asked for its next block each time, with the tracked state of that
// moment, and says afterwards whether the rig got where it was asked.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "host/line/rig_access.h"
#include "host/rigctld/rigctld_protocol.h"
#include "rigsim/ft757_model.h"

namespace host::rigctld {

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

// How a command is carried out: a reply at once, a plan for the rig, or
// (for a row that selects or sets the dialect) what it selects.
struct Action {
  std::optional<Reply> reply;  // set: answered from the state alone
  std::optional<Plan> plan;    // set: blocks to send, then the reply
  // A plan that acts on the active VFO, so it goes where the client
  // selected; false for one that acts on the whole rig (lock, clarifier).
  bool on_client_vfo = true;
  // A plan that changes the active VFO itself (the A/B key): the client
  // then follows the rig.
  bool changes_vfo = false;
  // Without a reply, for a selection: where it wants the rig; unset: where
  // the client is.
  std::optional<Selection> selection;
  // Without a reply, for a change of dialect: the new one.
  std::optional<ServeMode> dialect;
};

// An answer from the state alone.
Action Answer(Reply r);
// Blocks for the rig, answered once the plan is done.
Action SendToRig(Plan p);

// The plan that switches the rig to `want`.
Plan SelectPlan(Selection want);
// A switch that one block toggles, sent when the tracked state shows it
// the other way; refused when its state is not known.
using Switch = std::function<std::optional<bool>(const rigsim::RigState&)>;
Plan TogglePlan(rigsim::Opcode opcode, Switch state, bool want);
// One block sent exactly once, whatever the state, unless `refuse` says
// the rig would not carry it out (a frequency in memory mode).
Plan SingleBlockPlan(RigBlock block, std::function<bool(const rigsim::RigState&)> refuse,
              std::function<bool(const rigsim::RigState&)> reached);

// Where the rig is switched to now, when that is known.
std::optional<Selection> CurrentSelection(const rigsim::RigState& s);
// The rig is known to be at `want`.
bool At(const Selection& want, const rigsim::RigState& s);
// Whether the way to `want` can be told from what is known.
bool Decidable(const Selection& want, const rigsim::RigState& s);

// Which VFO a command's VFO argument means, given the state.
struct Target {
  enum class Kind { Current, Other, Unknown, Invalid } kind = Kind::Current;
  Selection selection;  // for Other, and for Current when named
  bool named = false;   // a VFO was named, not only the current one
};
Target Resolve(const std::optional<std::string>& vfo, const rigsim::RigState& s);

// A set that acts on the active VFO (or the channel), carried out on the
// VFO its argument names: there, the command, and back. Where the rig is,
// and so whether it must switch at all, is decided when the set goes out,
// not when it arrives: another program may switch the rig meanwhile.
Action OnTarget(const std::optional<std::string>& vfo, const rigsim::RigState& s, Plan plan);

// `inner` carried out with the rig at `target`: the blocks that switch it
// there, the command, and with `return_after` the blocks that switch it
// back to where it was. One plan, so it goes out as one request with
// nothing between its blocks. Whether the command got where it was asked
// is judged right after it, before the way back changes the active VFO;
// the whole plan got there when the rig also ended where it should.
Plan OnSelection(Selection target, Plan inner, bool return_after);

const char* VfoText(rigsim::Vfo v);
rigsim::Vfo Other(rigsim::Vfo v);

}  // namespace host::rigctld
