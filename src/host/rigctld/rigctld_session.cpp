#include "host/rigctld/rigctld_session.h"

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

}  // namespace

Session::Session(RigAccess& rig, std::string source, Writer write, ServeMode mode, Room room)
    : rig_(rig), source_(std::move(source)), write_(std::move(write)), mode_(mode), room_(std::move(room)) {}

Session::~Session() {
  if (in_flight_ != 0) rig_.Cancel(in_flight_);
  CancelHeldRequest();
}

void Session::FeedLine(std::string_view line, int64_t now) {
  auto commands = ParseLine(line);
  pending_.assign(commands.rbegin(), commands.rend());
  RunPending(now);
}

bool Session::Resume(int64_t now) {
  if (InFlight() || pending_.empty()) return false;
  RunPending(now);
  return true;
}

void Session::Service(int64_t now) {
  if (held_ && held_->request == 0 && now >= held_->until) {
    SendHeld();
    // Still held behind the console's group: looked at again a hold later.
    if (held_ && held_->request == 0 && held_->until == 0) held_->until = now + kSelectionHold;
  }
}

int64_t Session::NextDeadline() const { return held_ && held_->request == 0 ? held_->until : pc::kNever; }

void Session::EndOfInput(int64_t now) {
  (void)now;
  SendHeld();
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

void Session::RunPending(int64_t now) {
  while (!InFlight() && !closing_ && !pending_.empty()) {
    if (room_ && !room_()) return;
    Command c = std::move(pending_.back());
    pending_.pop_back();
    const Effect effect = c.error == Status::Ok && c.row ? c.row->effect : Effect::Answers;
    // The first command after a selection: a read of it that fails tells
    // the client its selection failed.
    const bool first_after_selection = held_ && !held_->followed;
    if (held_) held_->followed = true;
    // A set that names its VFO acts on the rig as it is, unless this
    // client's selection is still to go out with it.
    const bool as_tracked = effect == Effect::Sets && !held_ && NamesAVfo(c);
    const RigState view = as_tracked ? rig_.TrackedState() : View();
    Action a = Evaluate(c, CommandContext{view, rig_.TrackedState(), mode_});
    if (a.select) {
      Select(c, a.selection, now);
      continue;
    }
    if (a.plan) {
      if (a.changes_vfo) {
        // The client turns the rig itself: it follows the rig from now.
        CancelHeldRequest();
        held_.reset();
        selection_.reset();
        seen_.reset();
      }
      if (effect == Effect::SetsRig) {
        // Decided from the rig as it is when the line is free, whatever
        // this client selected: a selection it holds stays held.
        RunSet(c, std::move(*a.plan), rig_.TrackedState(), false, false);
      } else {
        RunSet(c, std::move(*a.plan), view, a.on_client_vfo, true);
      }
      continue;
    }
    write_(FormatReply(c, *a.reply));
    if (!selection_ && a.reply->status == Status::Ok && c.row && ReadsTheRig(*c.row))
      seen_ = CurrentSelection(rig_.TrackedState());
    if (first_after_selection && a.reply->status != Status::Ok && c.row && ReadsTheRig(*c.row)) Withdraw();
    if (a.close) {
      SendHeld();
      closing_ = true;
      pending_.clear();
    }
  }
}

void Session::Select(const Command& command, const std::optional<Selection>& want, int64_t now) {
  if (!want) {
    // The current VFO: where the client is already.
    write_(FormatReply(command, Reply{}));
    return;
  }
  if (held_ && !held_->Started() && Covers(*want, held_->seen)) {
    // Taken back: the client is where it was, and the rig never knew. It
    // has now said where that is (Hamlib's client, back from its look at
    // the other VFO, sends nothing before its next set), so it stays there
    // when another program turns the rig, without being the newest.
    Withdraw();
    if (!selection_) selection_ = *want;
    write_(FormatReply(command, Reply{}));
    return;
  }
  const RigState& real = rig_.TrackedState();
  if (At(*want, real) && !(held_ && held_->Started())) {
    // Where the rig is already: nothing to send, and a selection held
    // that has not begun to go out is replaced.
    CancelHeldRequest();
    held_.reset();
    selection_ = *want;
    selection_number_ = rig_.TakeSelectionNumber();
    write_(FormatReply(command, Reply{}));
    return;
  }
  if (!Decidable(*want, real)) {
    // VFO A/B and MR/VFO toggle: with the state unknown nobody can tell
    // which way a press would turn it.
    write_(FormatReply(command, Error(Status::Rejected)));
    return;
  }
  if (!rig_.LineUp()) {
    write_(FormatReply(command, Error(Status::IoError)));
    return;
  }
  // Answered now, for this client's reads; it reaches the rig when the
  // hold ends, unless taken back before. A selection that replaces one
  // still held keeps what the client had before that one.
  Held h;
  h.want = *want;
  if (held_ && !held_->Started()) {
    h.before = held_->before;
    h.before_number = held_->before_number;
    h.newest_before = held_->newest_before;
    h.seen = held_->seen;
  } else {
    h.before = selection_;
    h.before_number = selection_number_;
    h.newest_before = rig_.NewestSelection();
    h.seen = CurrentSelection(View());
  }
  h.until = now + kSelectionHold;
  h.serial = next_serial_++;
  CancelHeldRequest();
  held_ = std::move(h);
  selection_ = *want;
  selection_number_ = rig_.TakeSelectionNumber();
  write_(FormatReply(command, Reply{}));
}

void Session::RunSet(const Command& c, Plan plan, const RigState& view, bool on_client_vfo, bool with_selection) {
  if (plan.for_a_state && plan.reached(view)) {
    write_(FormatReply(c, Reply{}));
    return;
  }
  if (!rig_.LineUp()) {
    write_(FormatReply(c, Error(Status::IoError)));
    return;
  }
  if (rig_.ConsoleGroupOpen()) {
    // The console sends commands that must stay together (a memory load):
    // a block of ours between them would land in the wrong place. A held
    // selection stays as it is.
    write_(FormatReply(c, Error(Status::Busy)));
    return;
  }
  // The set goes where this client selected, with a selection still held,
  // and leaves the rig there when that is the newest selection; else it
  // switches back after.
  const bool stays = Newest();
  const std::optional<Selection> own = selection_ ? selection_ : seen_;
  if (with_selection && own && (held_ || (on_client_vfo && !NamesAVfo(c))))
    plan = OnSelection(*own, std::move(plan), !stays);
  const uint64_t serial = with_selection && held_ ? held_->serial : 0;
  if (with_selection) CancelHeldRequest();
  const Flight f = Start(std::move(plan), [this, c, serial](const Outcome& outcome) {
    if (serial != 0 && held_ && held_->serial == serial) held_.reset();
    Finish(c, outcome);
  });
  if (f.full) {
    write_(FormatReply(c, Error(Status::Busy)));
    // Its selection is still to go: on its own, at once.
    if (held_ && held_->serial == serial) {
      held_->request = 0;
      held_->progress.reset();
      held_->until = 0;
    }
    return;
  }
  if (f.id != 0) {
    in_flight_ = f.id;
    if (serial != 0 && held_ && held_->serial == serial) {
      held_->request = f.id;
      held_->progress = f.progress;
    }
  }
}

void Session::Withdraw() {
  if (!held_) return;
  if (held_->Started()) {
    // Some of it has gone: the rig is on its way there.
    held_->followed = true;
    return;
  }
  CancelHeldRequest();
  rig_.TakeBackSelection(selection_number_, held_->newest_before);
  selection_ = held_->before;
  selection_number_ = held_->before_number;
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
  if (rig_.LineUp() && rig_.ConsoleGroupOpen()) {
    // The console's commands that must stay together (a memory load) come
    // first; the selection goes once they are out, the client meanwhile
    // answered at once as ever.
    held_->until = 0;
    return;
  }
  if (!rig_.LineUp() || !Newest()) {
    // A newer selection of another client's stands: this one stays the
    // client's own, for its reads and sets.
    held_.reset();
    return;
  }
  const uint64_t serial = held_->serial;
  // Answered already, when it was held: what comes of it shows in the
  // tracked state the client reads next.
  const Flight f = Start(SelectPlan(held_->want), [this, serial](const Outcome&) {
    if (held_ && held_->serial == serial) held_.reset();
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
  Status s = Status::Ok;
  if (!outcome.carried_out && !rig_.LineUp())
    s = Status::IoError;
  else if (!outcome.carried_out || outcome.refused || !outcome.reached)
    s = Status::Rejected;
  write_(FormatReply(command, Error(s)));
}

}  // namespace host::rigctld
