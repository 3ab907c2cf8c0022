#include "host/rigctld/rigctld_session.h"

#include <memory>
#include <utility>

#include "host/rigctld/rigctld_commands.h"
#include "pc/host_interface.h"

namespace host::rigctld {

using rigsim::RigState;

Session::Session(RigAccess& rig, std::string source, Writer write, ServeMode mode, Room room)
    : rig_(rig), source_(std::move(source)), write_(std::move(write)), mode_(mode), room_(std::move(room)) {}

Session::~Session() {
  if (in_flight_ != 0) rig_.Cancel(in_flight_);
  if (held_ && held_->request != 0) rig_.Cancel(held_->request);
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
  if (held_ && !held_->sent && now >= held_->until) SendHeld();
}

int64_t Session::NextDeadline() const { return held_ && !held_->sent ? held_->until : pc::kNever; }

void Session::EndOfInput(int64_t now) {
  (void)now;
  SendHeld();
}

RigState Session::View() const {
  RigState s = rig_.TrackedState();
  if (held_) {
    // Held only when the way there was known: mode and VFO are usable.
    s.mode = held_->want.mode;
    if (held_->want.vfo) s.active = *held_->want.vfo;
  }
  return s;
}

void Session::RunPending(int64_t now) {
  while (!InFlight() && !closing_ && !pending_.empty()) {
    if (room_ && !room_()) return;
    const Command& next = pending_.back();
    const Effect effect = next.error == Status::Ok && next.spec ? next.spec->effect : Effect::Answers;
    // A set needs the rig where this client selected it: the held
    // selection goes first. A new selection replaces one not yet sent, and
    // follows one under way.
    if (held_ && (effect == Effect::Sets || (effect == Effect::Selects && held_->sent))) {
      SendHeld();
      if (held_) {
        behind_selection_ = true;
        return;
      }
    }
    Command c = std::move(pending_.back());
    pending_.pop_back();
    const RigState view = View();
    Action a = Evaluate(c, CommandContext{view, rig_.TrackedState(), mode_});
    if (a.select) {
      Hold(c, a.selection, now);
      continue;
    }
    if (a.plan) {
      if (a.plan->for_a_state && a.plan->reached(effect == Effect::SetsRig ? rig_.TrackedState() : view)) {
        write_(FormatReply(c, Reply{}));
        continue;
      }
      if (!rig_.LineUp()) {
        write_(FormatReply(c, Error(Status::IoError)));
        continue;
      }
      if (rig_.ConsoleGroupOpen()) {
        // The console sends commands that must stay together (a memory
        // load): a block of ours between them would land in the wrong place.
        write_(FormatReply(c, Error(Status::Busy)));
        continue;
      }
      bool full = false;
      const uint64_t id =
          Start(std::move(*a.plan), [this, c](const Outcome& outcome) { Finish(c, outcome); }, &full);
      if (full) write_(FormatReply(c, Error(Status::Busy)));
      if (id != 0) in_flight_ = id;
      continue;
    }
    write_(FormatReply(c, *a.reply));
    if (a.close) {
      SendHeld();
      closing_ = true;
      pending_.clear();
    }
  }
}

void Session::Hold(const Command& command, const std::optional<Selection>& want, int64_t now) {
  const RigState& real = rig_.TrackedState();
  if (!want || At(*want, real)) {
    // Where the rig is already: a selection held is undone, and what was
    // never sent needs no block to take back.
    held_.reset();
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
  // hold ends, unless taken back before.
  held_ = Held{*want, now + kSelectionHold, next_serial_++, false, 0};
  write_(FormatReply(command, Reply{}));
}

void Session::SendHeld() {
  if (!held_ || held_->sent) return;
  if (!rig_.LineUp()) {
    held_.reset();
    return;
  }
  held_->sent = true;
  const uint64_t serial = held_->serial;
  // Answered already, when it was held: what comes of it shows in the
  // tracked state the client reads next.
  bool full = false;
  const uint64_t id = Start(SelectPlan(held_->want),
                            [this, serial](const Outcome&) {
                              if (held_ && held_->serial == serial) held_.reset();
                              behind_selection_ = false;
                            },
                            &full);
  if (full) held_.reset();
  if (held_ && held_->serial == serial) held_->request = id;
}

uint64_t Session::Start(Plan plan, Done done, bool* full) {
  struct Progress {
    int blocks = 0;
    bool refused = false;
    bool finished = false;
  };
  auto progress = std::make_shared<Progress>();
  RigRequest r;
  r.source = source_;
  r.together = plan.together;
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
  if (id == 0) {
    *full = true;
    return 0;
  }
  // The request may have been done already, inside Submit.
  return progress->finished ? 0 : id;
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
