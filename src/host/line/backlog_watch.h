// What the port behind the line still holds of what it was handed, and so
// when each byte really went on the wire.
//
// A serial device or a connection takes bytes at once and sends them later;
// its backlog (ComBackend::Backlog) says how many it still holds. Each look
// at it tells which of the bytes handed on have gone since the last: those
// reach the tracked rig, one character time after they went. The port is
// looked at again on BacklogRecheck's schedule while it holds anything. A
// backlog that has not gone down for kStall is a port that takes nothing.
// A port that goes away or is opened anew while it holds bytes has lost
// them: the command or block they belong to reached the rig if its block
// had gone before, and not if the port says it never passed on a byte of
// the block (ComBackend::NeverPassedOnWhenLost). Otherwise the block may or
// may not have arrived: its fate is unknown.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "host/devices/backlog_recheck.h"
#include "host/devices/com_backend.h"
#include "host/line/command_queue.h"
#include "host/line/line_trace.h"
#include "host/line/loss_count.h"

namespace host {

// A byte handed to the port that it has not yet said is on the wire.
struct HeldByte {
  uint8_t byte;
  int64_t start;  // when it was meant to start
  std::string from;
  CommandTag tag;
};

// The last command or block handed on, for what the port may still hold.
struct HandedCommand {
  std::vector<uint8_t> bytes;
  std::string from;
  CommandTag tag;
  bool lost = false;          // counted as not having reached the rig
  bool fate_unknown = false;  // lost with the port, its block perhaps arrived
};

class BacklogWatch {
 public:
  // A port whose backlog has not gone down for this long takes nothing: its
  // requests fail and newer commands beyond the bound are dropped. Longer
  // than any hiccup of a working line; short enough that a console held
  // behind a full queue meanwhile keeps every key (the keyboard buffers 15).
  static constexpr int64_t kStall = 500'000'000;

  // Called for each byte found gone, in order, with when its last stop bit
  // is on the wire as far as this look can tell.
  using OnWire = std::function<void(const HeldByte& byte, int64_t arrival)>;
  // Called once for a command whose port was lost while its block may or
  // may not have arrived.
  using OnFateUnknown = std::function<void(const HandedCommand& command)>;

  BacklogWatch(ComBackend& port, const LineTrace& trace, LossCount& losses);

  // A command or block begins: the bytes handed from now on are its own, on
  // the port as it is now.
  void BeginCommand(const std::string& from, CommandTag tag = {});
  void Handed(uint8_t byte, int64_t start, const std::string& from);
  // The command handed last did not reach the rig: counted once, and false
  // when it had been counted already.
  bool CountHandedCut();

  // The port threw away what it held: none of it reaches the rig.
  void TakenBack(int64_t now);

  // Looks at what the port still holds at `now`.
  void Look(int64_t now, int64_t character_time, const OnWire& on_wire, const OnFateUnknown& fate_unknown);
  // The port holds nothing handed on, as of the last look.
  bool Empty() const { return held_.empty() && backlog_seen_ == 0; }
  // Every byte handed on has been found gone.
  bool AllGone() const { return held_.empty(); }
  // Some byte handed on for `from` ("" for the console) is still held.
  bool HoldsBytesFrom(const std::string& from) const;
  bool Stalled(int64_t now) const { return backlog_seen_ > 0 && now - progress_at_ >= kStall; }
  // When to look again (a planned look, or the moment a stall would begin),
  // pc::kNever while nothing is held.
  int64_t NextLook(int64_t now) const;

  const HandedCommand& handed() const { return handed_; }
  // Bytes of the command handed last the port still holds, and whether its
  // block had gone anyway (then the rig has read it, whatever the tail).
  size_t HeldOfHanded() const;
  bool HandedBlockGone() const;
  // The port holds the tail of the command handed last, its first bytes
  // gone: the rig drops the part it got once its block timeout runs out,
  // and would misread the tail arriving later.
  bool HoldsTailOfBlock() const;

 private:
  void LoseHeld(int64_t now, const char* why, const OnFateUnknown& fate_unknown);

  ComBackend& port_;
  const LineTrace& trace_;
  LossCount& losses_;
  std::deque<HeldByte> held_;
  HandedCommand handed_;
  uint64_t handed_generation_ = 0;  // the port's, when the command began
  size_t backlog_seen_ = 0;         // at the last look
  int64_t progress_at_ = 0;         // the backlog was last empty or went down
  BacklogRecheck recheck_;
};

}  // namespace host
