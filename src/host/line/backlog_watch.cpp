/*
 * Works out from the port's shrinking backlog which handed bytes have gone out, and what was lost
 * when the port itself goes. Handed puts each byte both into the current command and at the back
 * of the held queue; Look takes from the front what the backlog no longer covers. The held queue
 * can still carry bytes of earlier commands, while handed_ describes just the last one, whose lost
 * flag keeps one loss from being counted twice.
 */
#include "host/line/backlog_watch.h"

#include <algorithm>

#include "rigsim/ft757_model.h"

namespace host {

BacklogWatch::BacklogWatch(ComBackend& port, const LineTrace& trace, LossCount& losses)
    : port_(port), trace_(trace), losses_(losses), handed_generation_(port.Generation()) {}

void BacklogWatch::BeginCommand(const std::string& from, CommandTag tag) {
  handed_ = HandedCommand{{}, from, tag};
  handed_generation_ = port_.Generation();
}

void BacklogWatch::Handed(uint8_t byte, int64_t start, const std::string& from) {
  held_.push_back({byte, start, from, handed_.tag});
  handed_.bytes.push_back(byte);
}

bool BacklogWatch::CountHandedCut() {
  if (handed_.lost) return false;
  handed_.lost = true;
  losses_.Cut();
  return true;
}

// The last command's bytes sit at the back of held_, behind those of earlier commands, so no more
// than its own length can be its share.
size_t BacklogWatch::HeldOfHanded() const { return std::min(held_.size(), handed_.bytes.size()); }

bool BacklogWatch::HandedBlockGone() const {
  const size_t gone = handed_.bytes.size() - HeldOfHanded();
  // Of 7 bytes handed with a five-byte block, 2 held means 5 gone and the block is out; 3 held
  // means it is not. The min lets a command shorter than a block count as gone once all its bytes
  // are.
  return gone >= std::min(static_cast<size_t>(rigsim::kBlockSize), handed_.bytes.size());
}

bool BacklogWatch::HoldsTailOfBlock() const {
  const size_t held = HeldOfHanded();
  return held > 0 && held < handed_.bytes.size() && !HandedBlockGone();
}

void BacklogWatch::LoseHeld(int64_t now, const char* why, const OnFateUnknown& fate_unknown) {
  std::string text = std::string(why) + " holding " + CountOf(HeldOfHanded(), "byte") + " of " + HexOf(handed_.bytes);
  if (!HandedBlockGone() && !handed_.lost) {
    // The port passed on all but its last `never` bytes: the block may have
    // arrived whole when none of those is one of its own.
    const size_t never = std::min(port_.NeverPassedOnWhenLost(), HeldOfHanded());
    // Of 7 bytes with 4 held, never = 2 leaves 5 passed on, a whole block, so its fate is unknown;
    // never = 3 leaves 4, so it was surely cut.
    const size_t passed_on = handed_.bytes.size() - never;
    if (passed_on >= std::min(static_cast<size_t>(rigsim::kBlockSize), handed_.bytes.size())) {
      handed_.lost = true;
      handed_.fate_unknown = true;
      losses_.Uncertain();
      text += ": perhaps sent";
      fate_unknown(handed_);
    } else if (CountHandedCut()) {
      text += ": not sent";
    }
  }
  trace_.Line(now, text);
  held_.clear();
}

void BacklogWatch::TakenBack(int64_t now) {
  if (held_.empty()) return;
  trace_.Line(now, "taken back from the port: " + CountOf(HeldOfHanded(), "byte") + " of " + HexOf(handed_.bytes));
  // Marked without touching the loss count; a later CountHandedCut for this command returns false.
  if (!HandedBlockGone()) handed_.lost = true;
  held_.clear();
  backlog_seen_ = 0;
  progress_at_ = now;
}

void BacklogWatch::Look(int64_t now, int64_t character_time, const OnWire& on_wire,
                        const OnFateUnknown& fate_unknown) {
  const bool ready = port_.Ready();
  // The generation shows a port that closed and came back between two looks, when Ready() alone
  // would hide it.
  if (!ready || port_.Generation() != handed_generation_) {
    if (!held_.empty()) LoseHeld(now, ready ? "the port was opened anew" : "the port went away", fate_unknown);
    handed_generation_ = port_.Generation();
  }
  const size_t backlog = ready ? port_.Backlog() : 0;
  // What the port no longer holds has gone on the wire, in order.
  const size_t still_held = std::min(backlog, held_.size());
  while (held_.size() > still_held) {
    const HeldByte b = std::move(held_.front());
    held_.pop_front();
    on_wire(b, std::max(b.start, now) + character_time);
  }
  // A backlog that was empty at the last look also restarts the stall clock, so fresh bytes get
  // the full kStall.
  if (backlog == 0 || backlog < backlog_seen_ || backlog_seen_ == 0) progress_at_ = now;
  recheck_.Looked(backlog, now, character_time);
  backlog_seen_ = backlog;
}

int64_t BacklogWatch::NextLook(int64_t now) const {
  if (backlog_seen_ == 0 && held_.empty()) return pc::kNever;
  int64_t next = recheck_.at() > now ? recheck_.at() : pc::kNever;
  if (!Stalled(now) && progress_at_ + kStall > now) next = std::min(next, progress_at_ + kStall);
  return next;
}

bool BacklogWatch::HoldsBytesFrom(const std::string& from) const {
  return std::any_of(held_.begin(), held_.end(), [&](const HeldByte& b) { return b.from == from; });
}

}  // namespace host
