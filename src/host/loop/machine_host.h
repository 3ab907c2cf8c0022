// The modelled PC's window on the real world: its clock is the program's
// clock, its wait the event loop's, its bell and its screen the front's
// (the terminal, which the loop serves as one source among the others).
//
// WaitUntil() is the machine's only wait. The front first hands the
// machine what it still holds back and shows the screen (only what
// changed); then the loop sleeps until the machine's deadline, a source's
// own or input, and the sources hand the machine what arrived before it
// returns. A program that polls the keyboard thus sleeps between events.
//
// The end: a signal (or the terminal gone) is reported through
// TerminationRequested(), which the machine reads at its next instruction
// boundary; from then on a wait returns at once, unless the program is
// already ending, when what it still waits for (the line to the rig
// draining) is waited for.
#pragma once

#include <cstdint>

#include "host/loop/event_loop.h"
#include "pc/host_interface.h"

namespace pc {
class Machine;
}

namespace host {

// What the operator sees and types on, as the wait needs it.
class Front {
 public:
  virtual ~Front() = default;
  // Before each wait: hands the machine what waits for it and shows the
  // screen. False when the machine has been given something new to act on
  // (a mouse change held back), so that the wait must not sleep now.
  virtual bool BeforeWait() = 0;
  virtual void Bell() = 0;
  // A signal number once the front is gone (SIGHUP for a hung-up
  // terminal), else 0.
  virtual int Gone() const = 0;
};

class MachineHost : public pc::Host {
 public:
  explicit MachineHost(EventLoop& loop) : loop_(loop) {}

  // The machine whose end the wait watches, and the front; null for none.
  void SetMachine(pc::Machine* machine) { machine_ = machine; }
  void SetFront(Front* front) { front_ = front; }

  // pc::Host
  int64_t Now() override;
  int64_t WallNanosSinceMidnight() override;
  void WaitUntil(int64_t deadline) override;
  void IdleUntil(int64_t deadline, int64_t due) override;
  void Bell() override;
  int TerminationRequested() override;

 private:
  EventLoop& loop_;
  pc::Machine* machine_ = nullptr;
  Front* front_ = nullptr;
  int termination_ = 0;
};

}  // namespace host
