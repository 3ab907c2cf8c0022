// The 8253 timer's channel 0 as the BIOS programs it: IRQ0 at
// 1193182 / 65536 Hz (about 18.2 Hz), derived from the host's monotonic
// clock. Ticks are counted from power-on; a tick that falls due while an
// earlier one is still waiting is kept, so a handler on vector 08h sees every
// tick even when the host was late, up to a bound that keeps a suspended
// process from replaying minutes of ticks. The BIOS handler counts ticks in
// the data area (0040:006C). A machine at rest whose ticks nobody waits on
// sleeps through them, and the count is made up on waking (machine.h).
// Left out: channels 1 and 2, reprogramming.
#pragma once

#include <cstdint>

namespace pc {

// Wide intermediate for tick arithmetic (ns x Hz overflows 64 bits).
__extension__ typedef __int128 Int128;

class Timer {
 public:
  static constexpr int64_t kInputHz = 1193182;
  static constexpr int64_t kDivisor = 65536;
  static constexpr int kMaxBacklog = 64;

  void Reset(int64_t now);

  // Brings the tick count up to `now`.
  void AdvanceTo(int64_t now);

  // Time of the next tick.
  int64_t NextTickTime() const;

  // Ticks due and not yet raised on IRQ0.
  bool irq_wanted() const { return backlog_ > 0; }
  void MarkRaised() { --backlog_; }
  // Takes the ticks due beyond the first `keep` off as if they had been
  // raised: for the ticks a machine at rest slept through, which nobody
  // waited on.
  void TakeBacklogBeyond(int keep) {
    if (backlog_ > keep) backlog_ = keep;
  }

  uint64_t ticks() const { return ticks_; }
  static int64_t TickTime(uint64_t tick);  // ns after power-on

 private:
  int64_t epoch_ = 0;
  uint64_t ticks_ = 0;
  int backlog_ = 0;
};

}  // namespace pc
