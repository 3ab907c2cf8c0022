// The rig as vorad told it: the simulator's model run on every byte as it
// leaves the port, at the time its last stop bit is on the wire, with the
// rig's block timeout, so it reads the stream as the rig did, misreadings
// included. Bytes the port never sent never reach it. Sent in a format the
// rig cannot read, bytes come out as garbage on the rig: the model reads
// none of them and notes the line once for each setting.
//
// It is the program's one idea of the rig: it answers other programs, fills
// the panel for a real rig (which says nothing back), tells the console of
// other programs' changes and feeds the trace with each block it read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/line/line_trace.h"
#include "pc/uart8250.h"
#include "rigsim/ft757_model.h"

namespace host {

class TrackedRig {
 public:
  TrackedRig(const rigsim::RigState& start, int64_t block_timeout, const LineTrace& trace);
  TrackedRig(const TrackedRig&) = delete;
  TrackedRig& operator=(const TrackedRig&) = delete;

  // The line is set anew: a format the rig cannot read is noted again.
  void LineChanged() { mismatch_reported_ = false; }
  // A byte has left the port, its last stop bit on the wire at `arrival`
  // on `line`. Bytes follow each other on the wire however they left the
  // port: returns when this one really arrives.
  int64_t Feed(uint8_t byte, int64_t arrival, const pc::LineSettings& line, const std::string& from);
  void AdvanceTo(int64_t now) { model_.AdvanceTo(now); }
  int64_t NextDeadline() const { return model_.NextDeadline(); }

  // What the rig read last is exactly `bytes`, as a command it carries out.
  bool LastReadWas(const std::vector<uint8_t>& bytes) const;
  // Forgets what was read last, before a block whose reading is awaited.
  void ForgetLastRead() { last_read_.reset(); }

  // Changes of the operating frequency or the active VFO by other programs.
  uint64_t others_changes() const { return others_changes_; }
  // The rig's frequency and VFO are as another program left them, not as
  // the console did.
  bool others_newest() const { return others_newest_; }
  // What the rig holds, as far as vorad can tell: while a block that may
  // or may not arrive is in doubt, what it would change shows unknown.
  const rigsim::RigState& state() const { return doubt_ ? shown_ : model_.state(); }
  // `block` was given up but may still reach the rig: what it would change
  // is unknown until it is seen going out or known lost (ClearDoubt).
  void Doubt(const rigsim::RigBlock& block);
  void ClearDoubt() { doubt_.reset(); }
  bool doubting() const { return doubt_.has_value(); }
  // `block` was lost with its port when it may have arrived: what it would
  // change is unknown from now on, until a later block sets it.
  void LostInDoubt(const rigsim::RigBlock& block);

  // Blocks the rig has read as commands so far, and the last of them.
  uint64_t reads() const { return reads_; }
  const std::optional<rigsim::Event>& last_read() const { return last_read_; }
  const rigsim::Ft757Model& model() const { return model_; }

 private:
  void OnEvent(const rigsim::Event& event);

  void Refresh();
  // `known` with Unknown wherever `block` would change `from`.
  static rigsim::RigKnowledge UnknownWhereChanged(const rigsim::RigState& from, const rigsim::RigBlock& block);

  rigsim::Ft757Model model_;
  std::optional<rigsim::RigBlock> doubt_;
  rigsim::RigState shown_;
  const LineTrace& trace_;
  std::optional<rigsim::Event> last_read_;  // the last block the rig read
  bool mismatch_reported_ = false;          // for the current settings
  int64_t fed_until_ = 0;                   // the latest byte's arrival
  uint64_t reads_ = 0;
  uint64_t others_changes_ = 0;
  bool others_newest_ = false;
  uint32_t seen_operating_ = 0;
  rigsim::Vfo seen_active_ = rigsim::Vfo::A;
};

}  // namespace host
