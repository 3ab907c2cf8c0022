/*
 * Runs the rig model on the bytes of a line and keeps note of who last changed its frequency or
 * VFO. Feed gives the model a byte or, on unreadable settings, only the time. The model calls
 * OnEvent back for what it made of them, which traces it and compares the state with the one seen
 * before.
 */
#include "host/ports/tracked_rig.h"

#include <algorithm>

#include "rigsim/cat_protocol.h"

namespace host {

TrackedRig::TrackedRig(const rigsim::RigState& start, int64_t block_timeout, const LineTrace& trace)
    : trace_(trace) {
  model_.set_state(start);
  model_.SetBlockTimeout(block_timeout);
  // The handler holds this, so the object must stay where it was built.
  model_.SetEventHandler([this](const rigsim::Event& e) { OnEvent(e); });
  seen_operating_ = model_.state().Operating();
  seen_active_ = model_.state().active;
}

int64_t TrackedRig::Feed(uint8_t byte, int64_t arrival, const pc::LineSettings& line, const std::string& from) {
  // Bytes never arrive closer than one character time: with 2 ms each and the last at 10, one
  // claimed for 11 counts as 12. The caller gets the corrected time back.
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

bool TrackedRig::LastReadWas(const std::vector<uint8_t>& bytes) const {
  return last_read_ && last_read_->bytes == bytes && last_read_->kind == rigsim::EventKind::Command;
}

void TrackedRig::OnEvent(const rigsim::Event& e) {
  if (e.kind != rigsim::EventKind::Dropped && e.kind != rigsim::EventKind::Line) last_read_ = e;
  trace_.Line(e.time, "rig  " + e.Text() + (e.from.empty() ? "" : "  (" + e.from + ")"));
  const rigsim::RigState& s = model_.state();
  if (s.Operating() != seen_operating_ || s.active != seen_active_) {
    if (!e.from.empty()) ++others_changes_;
    // Whose change the rig holds now: the console's own overwrites a
    // program's, and the other way round.
    others_newest_ = !e.from.empty();
  }
  // Updated only after the comparison, so each change is credited once, to the event that brought
  // it.
  seen_operating_ = s.Operating();
  seen_active_ = s.active;
}

}  // namespace host
