/*
 * Derives the tick total from the whole time since epoch_ at each call, so rounding never builds
 * up; newly due ticks also join a backlog that stops at kMaxBacklog, while the total keeps them
 * all.
 */
#include "pc/timer.h"

namespace pc {

void Timer::Reset(int64_t now) {
  epoch_ = now;
  ticks_ = 0;
  backlog_ = 0;
}

int64_t Timer::TickTime(uint64_t tick) {
  // tick * 65536 / 1193182 seconds, in ns, without overflow for centuries.
  const Int128 ns = static_cast<Int128>(tick) * kDivisor * 1000000000LL / kInputHz;
  return static_cast<int64_t>(ns);
}

void Timer::AdvanceTo(int64_t now) {
  const int64_t elapsed = now - epoch_;
  if (elapsed <= 0) return;
  const uint64_t due = static_cast<uint64_t>(
      static_cast<Int128>(elapsed) * kInputHz / (kDivisor * 1000000000LL));
  if (due <= ticks_) return;
  const uint64_t fresh = due - ticks_;
  ticks_ = due;
  backlog_ += fresh > static_cast<uint64_t>(kMaxBacklog) ? kMaxBacklog : static_cast<int>(fresh);
  if (backlog_ > kMaxBacklog) backlog_ = kMaxBacklog;
}

int64_t Timer::NextTickTime() const {
  // The first ns at which AdvanceTo() counts tick ticks_ + 1.
  const Int128 num = static_cast<Int128>(ticks_ + 1) * kDivisor * 1000000000LL;
  // Rounded up because AdvanceTo() rounds down: tick 1 falls at 54925401.15 ns, so 54925401 counts
  // nothing and 54925402 counts it.
  const int64_t t = static_cast<int64_t>((num + kInputHz - 1) / kInputHz);
  return epoch_ + t;
}

}  // namespace pc
