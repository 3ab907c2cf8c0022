// The console's commands waiting for the line, in order, bounded in time.
//
// What waits is at most what goes out in `max_waiting` with the quiet time
// after each command. A set-frequency command still waiting is stood in for
// by a newer one that follows it with nothing in between: only the newer
// goes out, in the older one's place, so the rig follows a held key or a
// quick hand at once. Nothing else is ever replaced, and a command that has
// left the queue is never touched. With no quiet time every command goes,
// back to back. When the queue is full and the port takes nothing, newer
// commands are dropped whole, counted and traced, so a stall never leaves
// minutes of old commands. A group that lost a command takes the rest of
// its commands out of the queue (DropGroup): none of them may follow.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "host/line/console_command.h"
#include "host/line/line_trace.h"
#include "host/line/loss_count.h"

namespace host {

class CommandQueue {
 public:
  CommandQueue(int64_t frame_gap, int64_t max_waiting, const LineTrace& trace, LossCount& losses);

  // `more_bytes` more would wait longer than the bound, at `character_time`.
  bool Full(size_t more_bytes, int64_t character_time) const;
  // Queues a command that ended at `now`, stands it in for the frequency
  // before it, or drops it when full while the port takes nothing: false
  // when dropped.
  bool Add(ConsoleCommand command, int64_t now, bool port_stalled, int64_t character_time);
  // The commands of `group` waiting are not sent: counted and traced.
  void DropGroup(uint64_t group, int64_t now);
  ConsoleCommand TakeFront();
  // Every waiting command is lost: the port is away.
  void LoseAll(int64_t now);
  // The end of the run: what still waits is given up, and counted.
  void GiveUp(int64_t now);

  bool empty() const { return commands_.empty(); }
  size_t size() const { return commands_.size(); }
  size_t bytes() const { return bytes_; }
  const ConsoleCommand& front() const { return commands_.front(); }
  bool AnyInGroup() const;
  uint64_t stood_in() const { return stood_in_; }

 private:
  int64_t frame_gap_;
  int64_t max_waiting_;
  const LineTrace& trace_;
  LossCount& losses_;
  std::deque<ConsoleCommand> commands_;
  size_t bytes_ = 0;
  uint64_t stood_in_ = 0;
};

}  // namespace host
