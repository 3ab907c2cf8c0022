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
#include <optional>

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

  // The wait of a machine at rest (Machine::Idle). `deadline` is its next
  // event; `due`, no earlier, the first one anything the program runs waits
  // on: where nothing depends on the timer's ticks (no handler of the
  // program's own on vector 08h, no clock read since the last rest) the
  // ticks before it are nobody's business, and where only input matters it
  // is kNever. A host whose clock moves only when it waits (the tests')
  // wakes at `deadline`, as WaitUntil() does; a host on real time may
  // sleep until `due`, and the machine counts the ticks it slept through
  // on waking instead of running their interrupts.
  virtual void IdleUntil(int64_t deadline, int64_t due) {
    (void)due;
    WaitUntil(deadline);
  }

  // The bell: teletype output of code 7, or a full keyboard buffer.
  virtual void Bell() = 0;

  // Nonzero (a signal number) once the world has asked the program to end.
  virtual int TerminationRequested() { return 0; }
};

// What the host's line to the rig knows of the rig, and what the program
// tells it about its own commands. A PC of the day had nothing like it: the
// rig answers nothing. But the host serves other programs beside the
// console, so the rig can change under the console's feet, and only the
// line sees it.
class RigView {
 public:
  virtual ~RigView() = default;
  // Bumped each time another program changes the rig's operating frequency
  // or its active VFO, as tracked from what went out.
  virtual uint64_t OthersChangeCount() const = 0;
  // The rig's operating frequency in units of 10 Hz, when it is known.
  virtual std::optional<uint32_t> OperatingFrequency() const = 0;
  // The frequency to follow: the rig's operating frequency when another
  // program's change is the newest thing the rig will hold, that is when
  // the rig read it after this program's last change and nothing this
  // program handed to the line is still to go out behind it. Empty
  // otherwise, and when the frequency is not known. Bytes still in this
  // program's own driver, not yet handed to the line, are its own to count.
  virtual std::optional<uint32_t> FrequencyToFollow() const = 0;
  // The commands the program sends between these two calls belong
  // together (a memory load): nothing of another program's goes between
  // them. Calls nest; the group ends at the outermost EndGroup().
  virtual void BeginGroup() = 0;
  virtual void EndGroup() = 0;
  // Inside a group that loads memory channels: the program is storing
  // channel `channel` (from 1) of the `channels` the load holds, for the
  // operator to see how far it has got. The group's end ends the load.
  virtual void LoadProgress(int channel, int channels) {
    (void)channel;
    (void)channels;
  }
};

class SerialLine;

// What stands behind one COM port, handed to the machine once: the line its
// UART drives, and what that line knows of the rig (null when nothing).
// Both are usually the same object, the host's line to the rig.
struct ComAttachment {
  SerialLine* line = nullptr;  // null: no UART answers at the port
  RigView* rig_view = nullptr;
};

}  // namespace pc
