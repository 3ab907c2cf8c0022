#include "host/rigctld/rigctld_session.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "host/rigctld/rigctld_commands.h"
#include "pc/host_interface.h"

namespace host::rigctld {

using rigsim::RigState;

namespace {

// A VFO named on the command itself, which then does not follow the
// client's selection.
bool NamesAVfo(const Command& c) {
  if (!c.vfo) return false;
  const VfoName v = ParseVfo(*c.vfo);
  return v != VfoName::Current;
}

// `want` asks for no more than where `seen` is: "VFO" or "MEM" without a
// VFO take any.
bool Covers(const Selection& want, const std::optional<Selection>& seen) {
  return seen && want.mode == seen->mode && (!want.vfo || want.vfo == seen->vfo);
}

Effect EffectOf(const Command& c) { return c.error == Status::Ok && c.row ? c.row->effect : Effect::Answers; }

bool IsRead(Effect e) { return e == Effect::Reads || e == Effect::ReadsVfo; }

// `newer` may stand in for `older`: the same client's frequency for the
// same VFO, one that will be sent.
bool StandsIn(const Command& newer, const Command& older) {
  if (EffectOf(newer) != Effect::Tunes || newer.row != older.row || newer.args.empty()) return false;
  if (newer.vfo.has_value() != older.vfo.has_value()) return false;
  if (newer.vfo && ParseVfo(*newer.vfo) != ParseVfo(*older.vfo)) return false;
  return ParseFrequency(newer.args[0]).has_value();
}

}  // namespace

Session::Session(RigAccess& rig, std::string source, Writer write, ServeMode mode, Room room)
    : rig_(rig), source_(std::move(source)), write_(std::move(write)), mode_(mode), room_(std::move(room)) {}

Session::~Session() {
  if (in_flight_ != 0) rig_.Cancel(in_flight_);
  CancelHeldRequest();
}

bool Session::TakesAnotherLine() const {
  if (!InFlight() || !pending_.empty() || !in_flight_command_ || !in_flight_progress_) return false;
  if (EffectOf(*in_flight_command_) != Effect::Tunes || in_flight_progress_->blocks > 0) return false;
  // A set that carries a selection of the client's goes as it is.
  return !(held_ && held_->request == in_flight_);
}

void Session::FeedLine(std::string_view line, int64_t now) {
  auto commands = ParseLine(line);
  if (TakesAnotherLine() && commands.size() == 1 && StandsIn(commands.front(), *in_flight_command_)) {
    // Never sent: answered with the set that replaces it.
    rig_.Cancel(in_flight_);
    stood_in_.push_back(std::move(*in_flight_command_));
    in_flight_ = 0;
    in_flight_command_.reset();
    in_flight_progress_.reset();
  }
  pending_.assign(commands.rbegin(), commands.rend());
  RunPending(now);
}

bool Session::Resume(int64_t now) {
  if (InFlight() || pending_.empty() || Paced()) return false;
  RunPending(now);
  return true;
}

void Session::Service(int64_t now) {
  if (paced_until_ != 0 && now >= paced_until_) paced_until_ = 0;
  if (held_ && held_->request == 0 && now >= held_->until) {
    SendHeld();
    // Still held behind the console's group: looked at again a hold later.
    if (held_ && held_->request == 0 && held_->until == 0) held_->until = now + kSelectionHold;
  }
}

int64_t Session::NextDeadline() const {
  int64_t next = held_ && held_->request == 0 ? held_->until : pc::kNever;
  if (paced_until_ != 0) next = std::min(next, paced_until_);
  return next;
}

void Session::EndOfInput(int64_t now) {
  (void)now;
  // A program that leaves within the hold only looked.
  DropHeld();
}

RigState Session::View() const {
  RigState s = rig_.TrackedState();
  if (selection_) {
    // Taken only when the way there was known: mode and VFO are usable.
    s.mode = selection_->mode;
    if (selection_->vfo) s.active = *selection_->vfo;
  }
  return s;
}

bool Session::RigMovedSince() const { return CurrentSelection(rig_.TrackedState()) != rig_at_selection_; }

void Session::Follow() {
  CancelHeldRequest();
  held_.reset();
  selection_.reset();
  rig_at_selection_.reset();
}

void Session::RunPending(int64_t now) {
  while (!InFlight() && !closing_ && !Paced() && !pending_.empty()) {
    if (room_ && !room_()) return;
    Command c = std::move(pending_.back());
    pending_.pop_back();
    const Effect effect = EffectOf(c);
    // The first command after a selection: a read of it that fails keeps
    // the selection off the rig.
    const bool first_after_selection = held_ && !held_->followed;
    if (held_) held_->followed = true;
    // The rig has moved away from this client's selection (another program,
    // the console): its v says so, and it follows the rig from now.
    if (effect == Effect::ReadsVfo && selection_ && !(held_ && held_->Started()) && RigMovedSince()) Follow();
    const RigState view = View();
    Action a = Evaluate(c, CommandContext{view, rig_.TrackedState(), mode_});
    if (a.reply) {
      Tell(c, *a.reply);
      if (first_after_selection && held_ && a.reply->status != Status::Ok && IsRead(effect)) held_->read_failed = true;
      if (effect == Effect::Ends) {
        DropHeld();
        closing_ = true;
        pending_.clear();
      }
      continue;
    }
    if (effect == Effect::Selects) {
      Select(c, a.selection, now);
      continue;
    }
    if (effect == Effect::Dialect && a.dialect) {
      mode_ = *a.dialect;
      Tell(c, Reply{});
      continue;
    }
    if (!a.plan) {
      Tell(c, Error(Status::NotImplemented));
      continue;
    }
    // The client turns the rig itself: it follows the rig from now.
    if (a.changes_vfo) Follow();
    // The split transmit frequency is decided from the rig as it is; a set
    // that names its VFO goes there and back. Neither moves the rig to the
    // client's selection, which stays held.
    const bool own_vfo = effect != Effect::SetsRig && a.on_client_vfo && !NamesAVfo(c);
    RunSet(c, std::move(*a.plan), own_vfo, now);
  }
}

void Session::Select(const Command& command, const std::optional<Selection>& want, int64_t now) {
  if (!want) {
    // The current VFO: where the client is already.
    Tell(command, Reply{});
    return;
  }
  const RigState& real = rig_.TrackedState();
  if (held_ && !held_->Started() && Covers(*want, held_->seen)) {
    // A look taken back: the client is where it was, and the rig never
    // knew. Hamlib's client, back from its look at the other VFO, sends
    // nothing before its next set, so this is its own selection now.
    DropHeld();
    selection_ = *want;
    rig_at_selection_ = CurrentSelection(real);
    Tell(command, Reply{});
    return;
  }
  if (At(*want, real) && !(held_ && held_->Started())) {
    // Where the rig is already: nothing to send, and a selection held
    // that has not begun to go out is replaced.
    CancelHeldRequest();
    held_.reset();
    selection_ = *want;
    rig_at_selection_ = CurrentSelection(real);
    Tell(command, Reply{});
    return;
  }
  if (!Decidable(*want, real)) {
    // VFO A/B and MR/VFO toggle: with the state unknown nobody can tell
    // which way a press would turn it.
    Tell(command, Error(Status::Rejected));
    return;
  }
  if (!rig_.LineUp()) {
    Tell(command, Error(Status::IoError));
    return;
  }
  // Answered now, for this client's reads and sets; it reaches the rig by
  // itself when the hold ends, unless taken back or its read failed. A
  // selection that replaces one still held keeps what the client had
  // before that one.
  Held h;
  h.want = *want;
  if (held_ && !held_->Started()) {
    h.before = held_->before;
    h.seen = held_->seen;
  } else {
    h.before = selection_;
    h.seen = CurrentSelection(View());
    rig_at_selection_ = CurrentSelection(real);
  }
  h.until = now + kSelectionHold;
  h.serial = next_serial_++;
  CancelHeldRequest();
  held_ = std::move(h);
  selection_ = *want;
  Tell(command, Reply{});
}

bool Session::PaceRefusal(const Command& c, int64_t now) {
  if (refused_before_ && now < last_refusal_ + kRefusalPace) {
    // Told busy a moment ago: asked again no sooner than the pace.
    pending_.push_back(c);
    paced_until_ = last_refusal_ + kRefusalPace;
    return false;
  }
  refused_before_ = true;
  last_refusal_ = now;
  Tell(c, Error(Status::Busy));
  return true;
}

void Session::RunSet(const Command& c, Plan plan, bool own_vfo, int64_t now) {
  const RigState view = own_vfo ? View() : rig_.TrackedState();
  if (plan.for_a_state && plan.reached(view)) {
    Tell(c, Reply{});
    return;
  }
  if (!rig_.LineUp()) {
    Tell(c, Error(Status::IoError));
    return;
  }
  if (rig_.ConsoleGroupOpen()) {
    // The console sends commands that must stay together (a memory load):
    // a block of ours between them would land in the wrong place. A held
    // selection stays as it is.
    PaceRefusal(c, now);
    return;
  }
  // The set goes where this client selected, moving the rig there to stay.
  const bool moves = own_vfo && selection_.has_value();
  if (moves) plan = OnSelection(*selection_, std::move(plan), false);
  const uint64_t serial = own_vfo && held_ ? held_->serial : 0;
  if (own_vfo) CancelHeldRequest();
  const Flight f = Start(std::move(plan), [this, c, serial, moves](const Outcome& outcome) {
    if (serial != 0 && held_ && held_->serial == serial) held_.reset();
    if (moves) rig_at_selection_ = CurrentSelection(rig_.TrackedState());
    Finish(c, outcome);
  });
  if (f.full) {
    // Its selection is still to go: on its own, at once.
    if (held_ && held_->serial == serial) {
      held_->request = 0;
      held_->progress.reset();
      held_->until = 0;
    }
    PaceRefusal(c, now);
    return;
  }
  if (f.id != 0) {
    in_flight_ = f.id;
    in_flight_command_ = c;
    in_flight_progress_ = f.progress;
    if (serial != 0 && held_ && held_->serial == serial) {
      held_->request = f.id;
      held_->progress = f.progress;
    }
  }
}

void Session::DropHeld() {
  // Some of it has gone: the rig is on its way there.
  if (!held_ || held_->Started()) return;
  CancelHeldRequest();
  held_.reset();
}

void Session::CancelHeldRequest() {
  if (!held_ || held_->request == 0) return;
  // The set that carries it is not ours to cancel here.
  if (held_->request != in_flight_) rig_.Cancel(held_->request);
  held_->request = 0;
  held_->progress.reset();
}

void Session::SendHeld() {
  if (!held_ || held_->request != 0) return;
  // A selection whose read failed, or one the rig has moved away from
  // since, is the client's own only.
  if (held_->read_failed || !rig_.LineUp() || RigMovedSince()) {
    held_.reset();
    return;
  }
  if (rig_.ConsoleGroupOpen()) {
    // The console's commands that must stay together (a memory load) come
    // first; the selection goes once they are out, the client meanwhile
    // answered at once as ever.
    held_->until = 0;
    return;
  }
  const uint64_t serial = held_->serial;
  // Answered already, when it was held: what comes of it shows in the
  // tracked state the client reads next.
  const Flight f = Start(SelectPlan(held_->want), [this, serial](const Outcome&) {
    if (held_ && held_->serial == serial) held_.reset();
    rig_at_selection_ = CurrentSelection(rig_.TrackedState());
  });
  if (!held_ || held_->serial != serial) return;  // over inside Submit
  if (f.full || f.id == 0) {
    held_.reset();
    return;
  }
  held_->request = f.id;
  held_->progress = f.progress;
}

Session::Flight Session::Start(Plan plan, Done done) {
  auto progress = std::make_shared<Progress>();
  RigRequest r;
  r.source = source_;
  r.next_block = [progress, next = plan.next](const RigState& s) -> std::optional<RigBlock> {
    if (progress->refused) return std::nullopt;
    auto block = next(s, &progress->refused);
    if (!block) return std::nullopt;
    if (progress->blocks >= kMaxBlocks) {
      progress->refused = true;  // it should have got there by now
      return std::nullopt;
    }
    ++progress->blocks;
    return block;
  };
  r.done = [progress, done = std::move(done), reached = plan.reached](bool carried_out, const RigState& s) {
    progress->finished = true;
    done(Outcome{carried_out, progress->refused, reached(s)});
  };
  const uint64_t id = rig_.Submit(std::move(r));
  Flight f;
  if (id == 0) {
    f.full = true;
    return f;
  }
  // The request may have been done already, inside Submit.
  f.id = progress->finished ? 0 : id;
  f.progress = progress;
  return f;
}

void Session::Finish(const Command& command, const Outcome& outcome) {
  in_flight_ = 0;
  in_flight_command_.reset();
  in_flight_progress_.reset();
  Status s = Status::Ok;
  if (!outcome.carried_out && !rig_.LineUp())
    s = Status::IoError;
  else if (!outcome.carried_out || outcome.refused || !outcome.reached)
    s = Status::Rejected;
  Tell(command, Error(s));
}

void Session::Tell(const Command& command, const Reply& reply) {
  for (const Command& older : stood_in_) write_(FormatReply(older, Error(reply.status)));
  stood_in_.clear();
  write_(FormatReply(command, reply));
}

}  // namespace host::rigctld
