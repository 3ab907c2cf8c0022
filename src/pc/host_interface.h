// The few things the modelled PC needs from the world around it.
//
// The machine never does real I/O. Time, the wait for the next event and the
// bell come through this interface; host/ implements it over the real clock,
// poll() and the terminal, and tests replace it with a virtual clock and a
// scripted keyboard. Input (keys, mouse reports, serial bytes) is pushed into
// the machine's devices by whoever implements WaitUntil().
#pragma once

#include <cstdint>
#include <limits>

namespace pc {

inline constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

class Host {
 public:
  virtual ~Host() = default;

  // Monotonic time in nanoseconds.
  virtual int64_t Now() = 0;

  // Local wall-clock time of day at Now(), in nanoseconds since midnight.
  virtual int64_t WallNanosSinceMidnight() = 0;

  // Blocks until `deadline` (monotonic ns, kNever for no deadline) or until
  // outside input has been handed to the machine, whichever comes first.
  // Returns at once when the deadline has passed. This is the only place the
  // program waits, so it is also where the host shows the screen.
  virtual void WaitUntil(int64_t deadline) = 0;

  // The bell: teletype output of code 7, or a full keyboard buffer.
  virtual void Bell() = 0;

  // Nonzero (a signal number) once the world has asked the program to end.
  virtual int TerminationRequested() { return 0; }
};

}  // namespace pc
