#include "host/loop/machine_host.h"

#include "host/loop/clock.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace host {

int64_t MachineHost::Now() { return MonotonicNow(); }

int64_t MachineHost::WallNanosSinceMidnight() { return host::WallNanosSinceMidnight(); }

void MachineHost::Bell() {
  if (front_) front_->Bell();
}

int MachineHost::TerminationRequested() {
  if (!termination_) termination_ = loop_.EndSignal();
  if (!termination_ && front_) termination_ = front_->Gone();
  return termination_;
}

void MachineHost::WaitUntil(int64_t deadline) { IdleUntil(deadline, deadline); }

void MachineHost::IdleUntil(int64_t deadline, int64_t due) {
  (void)deadline;  // nothing here needs to wake before `due`
  TerminationRequested();
  if (front_ && !front_->BeforeWait()) return;
  // The machine ends the program at its next step; once it is ending, what
  // it still waits for (the line to the rig draining) is waited for.
  if (TerminationRequested() && !(machine_ && machine_->dos().exiting())) return;
  loop_.Wait(due);
}

}  // namespace host
