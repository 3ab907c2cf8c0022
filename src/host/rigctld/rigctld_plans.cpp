/*
 * Turns a requested change into a plan: `next` looks at the rig state and gives one block to send,
 * or nothing when it is finished or has set `refused`, and `reached` tells whether the state shows
 * the result. OnTarget resolves the client's VFO word and, when it names a selection, wraps the
 * command's plan in OnSelection, which moves there, runs it and moves back. Each block is chosen
 * from the state passed to that call, so the state must reflect one block before the next is asked
 * for. Plans that keep progress share it between their copies, so such a plan serves for one run.
 */
#include "host/rigctld/rigctld_plans.h"

#include <memory>
#include <utility>

namespace host::rigctld {

using rigsim::CommandBlock;
using rigsim::Mode;
using rigsim::Opcode;
using rigsim::RigState;
using rigsim::Vfo;

namespace {

// The next block on the way to `want`: MR/VFO for the mode, A/B for the
// VFO (in VFO mode, or before going back to memory mode).
std::optional<RigBlock> StepTowards(const Selection& want, const RigState& s, bool* refused) {
  if (!Decidable(want, s)) {
    *refused = true;
    return std::nullopt;
  }
  const Mode mode = *s.KnownMode();
  // The order matters: from memory mode with A active, a wish for VFO B gives MR/VFO first and A/B
  // on the next call. From VFO mode on A, a wish for memory with B active gives A/B first, then
  // MR/VFO.
  if (want.mode == Mode::Vfo && mode == Mode::Memory) return CommandBlock(Opcode::MrVfo);
  if (want.vfo && (want.mode == Mode::Vfo || mode == Mode::Vfo) && s.active != *want.vfo)
    return CommandBlock(Opcode::VfoAB);
  if (want.mode == Mode::Memory && mode == Mode::Vfo) return CommandBlock(Opcode::MrVfo);
  return std::nullopt;
}

}  // namespace

Plan OnSelection(Selection target, Plan inner, bool return_after) {
  struct Progress {
    bool started = false;
    int phase = 0;  // 0: to the target, 1: the command, 2: back
    Selection back;
    bool inner_refused = false;
    bool inner_reached = false;  // as the state showed right after the command
  };
  // Shared, because `next` and `reached` are separate closures, and `reached` must see the phase
  // that `next` has got to.
  auto pr = std::make_shared<Progress>();
  Plan p;
  p.next = [pr, target, return_after, next = inner.next, reached = inner.reached](
               const RigState& s, bool* refused) -> std::optional<RigBlock> {
    // The way back is taken at the first call, not when the plan is built, since the rig may have
    // moved meanwhile. An unknown start is refused here, before any block has gone out.
    if (!pr->started) {
      pr->started = true;
      const auto back = CurrentSelection(s);
      if ((return_after && !back) || !Decidable(target, s)) {
        *refused = true;
        return std::nullopt;
      }
      pr->back = return_after ? *back : target;
    }
    bool r = false;
    // The phases fall through, so one call passes over those with nothing to send. With A active,
    // target B and one frequency block inside, the calls give A/B, the frequency, A/B, then
    // nothing.
    if (pr->phase == 0) {
      if (auto block = StepTowards(target, s, &r)) return block;
      if (r) {
        *refused = true;
        return std::nullopt;
      }
      pr->phase = 1;
    }
    if (pr->phase == 1) {
      if (auto block = next(s, &r)) return block;
      // What the command did shows now, before the way back changes the
      // active VFO under it.
      pr->inner_refused = r;
      pr->inner_reached = reached(s);
      pr->phase = 2;
      r = false;
    }
    if (auto block = StepTowards(pr->back, s, &r)) return block;
    if (r || pr->inner_refused) *refused = true;
    return std::nullopt;
  };
  p.reached = [pr](const RigState& s) { return pr->phase == 2 && pr->inner_reached && At(pr->back, s); };
  return p;
}

const char* VfoText(Vfo v) { return v == Vfo::A ? "VFOA" : "VFOB"; }
Vfo Other(Vfo v) { return v == Vfo::A ? Vfo::B : Vfo::A; }

Action Answer(Reply r) {
  Action a;
  a.reply = std::move(r);
  return a;
}

Action SendToRig(Plan p) {
  Action a;
  a.plan = std::move(p);
  return a;
}

std::optional<Selection> CurrentSelection(const RigState& s) {
  const auto mode = s.KnownMode();
  if (!mode) return std::nullopt;
  if (*mode == Mode::Memory) return Selection{Mode::Memory, s.KnownActive()};
  if (!s.KnownActive()) return std::nullopt;
  return Selection{Mode::Vfo, s.active};
}

bool At(const Selection& want, const RigState& s) {
  // An unknown mode is an empty optional and never equals a wanted one, so it counts as not there.
  if (s.KnownMode() != want.mode) return false;
  return !want.vfo || s.KnownActive() == want.vfo;
}

bool Decidable(const Selection& want, const RigState& s) {
  return s.KnownMode() && (!want.vfo || s.KnownActive());
}

// Refused when the switch's state is not known, since a toggle then might
// turn it the wrong way.
Plan TogglePlan(Opcode opcode, Switch state, bool want) {
  Plan p;
  p.next = [opcode, state, want](const RigState& s, bool* refused) -> std::optional<RigBlock> {
    const auto now = state(s);
    if (!now) {
      *refused = true;
      return std::nullopt;
    }
    // No press is remembered: a second call before the state shows the first would toggle the
    // switch back.
    if (*now == want) return std::nullopt;
    return CommandBlock(opcode);
  };
  p.reached = [state, want](const RigState& s) { return state(s) == want; };
  p.for_a_state = true;
  return p;
}

Plan SingleBlockPlan(RigBlock block, std::function<bool(const RigState&)> refuse,
              std::function<bool(const RigState&)> reached) {
  auto sent = std::make_shared<bool>(false);
  Plan p;
  p.next = [block, sent, refuse](const RigState& s, bool* refused) -> std::optional<RigBlock> {
    if (*sent) return std::nullopt;
    // `refuse` may be null, as VfoOp passes it, and calling an empty std::function throws.
    if (refuse && refuse(s)) {
      *refused = true;
      return std::nullopt;
    }
    *sent = true;
    return block;
  };
  p.reached = std::move(reached);
  return p;
}

Plan SelectPlan(Selection want) {
  Plan p;
  p.next = [want](const RigState& s, bool* refused) { return StepTowards(want, s, refused); };
  p.reached = [want](const RigState& s) { return At(want, s); };
  p.for_a_state = true;
  return p;
}

Target Resolve(const std::optional<std::string>& vfo, const RigState& s) {
  if (!vfo) return {};
  auto on = [&s](Selection want) {
    // The `true` marks a selection the client named, which OnTarget wraps even when the rig is
    // already there.
    if (At(want, s)) return Target{Target::Kind::Current, want, true};
    return Target{Target::Kind::Other, want, true};
  };
  switch (ParseVfo(*vfo)) {
    case VfoName::A: return on({Mode::Vfo, Vfo::A});
    case VfoName::B: return on({Mode::Vfo, Vfo::B});
    case VfoName::Memory: return on({Mode::Memory, std::nullopt});
    case VfoName::VfoMode: return on({Mode::Vfo, std::nullopt});
    case VfoName::Current: return {};
    case VfoName::Transmit: {
      // With split on the rig transmits on the VFO it is not on.
      const auto split = s.KnownSplit();
      if (!split) return {Target::Kind::Unknown, {}};
      if (!*split) return {};
      const auto active = s.KnownActive();
      if (!active) return {Target::Kind::Unknown, {}};
      // With split on and A active, the target is VFO B.
      return on({Mode::Vfo, *active == Vfo::A ? Vfo::B : Vfo::A});
    }
    case VfoName::Invalid:
    case VfoName::NotAVfo: break;
  }
  return {Target::Kind::Invalid, {}};
}

Action OnTarget(const std::optional<std::string>& vfo, const RigState& s, Plan plan) {
  const Target t = Resolve(vfo, s);
  switch (t.kind) {
    case Target::Kind::Current:
      if (!t.named) return SendToRig(std::move(plan));
      // Named, and the rig is there now: it may not be when the set goes.
      return SendToRig(OnSelection(t.selection, std::move(plan), true));
    case Target::Kind::Other: return SendToRig(OnSelection(t.selection, std::move(plan), true));
    case Target::Kind::Unknown: return Answer(Error(Status::Rejected));
    case Target::Kind::Invalid: break;
  }
  return Answer(Error(Status::InvalidVfo));
}

}  // namespace host::rigctld
