/*
 * Keeps a model of the rig in step with the bytes that leave the port. Feed gives the model each
 * byte at its arrival time, and the model reports back through OnEvent, which records the last
 * read, writes the trace and works out who changed the frequency or VFO. While a block is in
 * doubt, Refresh keeps a second state, shown_, in which the parts that block would change are
 * marked unknown; it is rebuilt on each event.
 */
#include "host/line/tracked_rig.h"

#include <algorithm>

#include "rigsim/cat_protocol.h"

namespace host {

TrackedRig::TrackedRig(const rigsim::RigState& start, int64_t block_timeout, const LineTrace& trace)
    : trace_(trace) {
  model_.set_state(start);
  model_.SetBlockTimeout(block_timeout);
  // The handler holds `this`, so the object must stay where it was built.
  model_.SetEventHandler([this](const rigsim::Event& e) { OnEvent(e); });
  // Taken from the start state, so that the first event isn't counted as a change merely for
  // differing from the defaults.
  seen_operating_ = model_.state().Operating();
  seen_active_ = model_.state().active;
}

int64_t TrackedRig::Feed(uint8_t byte, int64_t arrival, const pc::LineSettings& line, const std::string& from) {
  // A byte ends at least one character time after the one before. With 2.3 ms a character and the
  // last arrival at 10 ms, a byte stamped 11 ms counts as arriving at 12.3 ms.
  arrival = std::max(arrival, fed_until_ + line.CharacterTime());
  fed_until_ = arrival;
  if (rigsim::RigCanRead(line)) {
    model_.Feed(byte, arrival, from);
    return arrival;
  }
  model_.AdvanceTo(arrival);
  if (!mismatch_reported_) {
    mismatch_reported_ = true;
    model_.ReportLine(arrival, "line " + pc::DescribeLine(line) + ": rig expects 4800 8N2");
  }
  return arrival;
}

void TrackedRig::Doubt(const rigsim::RigBlock& block) {
  doubt_ = block;
  Refresh();
}

rigsim::RigKnowledge TrackedRig::UnknownWhereChanged(const rigsim::RigState& now, const rigsim::RigBlock& block) {
  using rigsim::Knowledge;
  rigsim::Ft757Model after;
  // The block is tried on a scratch model without a handler, so the real model, the counts and the
  // trace are untouched.
  after.set_state(now);
  for (uint8_t b : block) after.Feed(b, 0);
  const rigsim::RigState& then = after.state();
  rigsim::RigKnowledge known = now.known;
  auto doubt = [](bool changed, Knowledge& k) {
    if (changed) k = Knowledge::Unknown;
  };
  // Knowledge is compared as well as value: a block that sets an unknown VFO to the number already
  // stored there still changes what is known.
  for (size_t i = 0; i < now.vfo.size(); ++i)
    doubt(now.vfo[i] != then.vfo[i] || now.known.vfo[i] != then.known.vfo[i], known.vfo[i]);
  for (size_t i = 0; i < now.memory.size(); ++i)
    doubt(now.memory[i] != then.memory[i] || now.known.memory[i] != then.known.memory[i], known.memory[i]);
  doubt(now.active != then.active || now.known.active != then.known.active, known.active);
  doubt(now.mode != then.mode || now.known.mode != then.known.mode, known.mode);
  doubt(now.channel != then.channel || now.known.channel != then.known.channel, known.channel);
  doubt(now.split != then.split || now.known.split != then.known.split, known.split);
  doubt(now.lock != then.lock || now.known.lock != then.known.lock, known.lock);
  doubt(now.clarifier != then.clarifier || now.known.clarifier != then.known.clarifier, known.clarifier);
  return known;
}

// The parts `block` would change, shown unknown.
void TrackedRig::Refresh() {
  // Without a doubt shown_ may be stale, but state() then reads the model directly.
  if (!doubt_) return;
  shown_ = model_.state();
  shown_.known = UnknownWhereChanged(model_.state(), *doubt_);
}

void TrackedRig::LostInDoubt(const rigsim::RigBlock& block) {
  rigsim::RigState s = model_.state();
  s.known = UnknownWhereChanged(s, block);
  // Unlike Doubt, this marks the model's own state, so ClearDoubt doesn't undo it.
  model_.set_state(s);
  Refresh();
}

bool TrackedRig::LastReadWas(const std::vector<uint8_t>& bytes) const {
  return last_read_ && last_read_->bytes == bytes && last_read_->kind == rigsim::EventKind::Command;
}

void TrackedRig::OnEvent(const rigsim::Event& e) {
  Refresh();
  if (e.kind != rigsim::EventKind::Dropped && e.kind != rigsim::EventKind::Line) {
    last_read_ = e;
    ++reads_;
  }
  trace_.Line(e.time, "rig  " + e.Text() + (e.from.empty() ? "" : "  (" + e.from + ")"));
  const rigsim::RigState& s = model_.state();
  // Only a real difference counts: another program setting the frequency the rig already has
  // leaves both the count and others_newest_ alone.
  if (s.Operating() != seen_operating_ || s.active != seen_active_) {
    if (!e.from.empty()) ++others_changes_;
    // Whose change the rig holds now: the console's own overwrites a
    // program's, and the other way round.
    others_newest_ = !e.from.empty();
  }
  seen_operating_ = s.Operating();
  seen_active_ = s.active;
}

}  // namespace host
