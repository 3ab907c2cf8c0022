// What the program's one wait watches: the terminal, each COM port's
// device, the rigctld server and its clients, the trace. Each says which
// descriptors to watch now and for what, what it does when the wait
// returns, and the next time it wants to run with nothing ready. The wait
// asks each in turn, sleeps in one ppoll() over them all and hands each its
// results; none of them knows the others, and nothing here blocks.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pc/host_interface.h"

namespace host {

class Pollable {
 public:
  virtual ~Pollable() = default;
  // Appends the descriptors to watch now, with their events.
  virtual void AppendPollFds(std::vector<pollfd>& fds) = 0;
  // After every wait: the descriptors appended for it, in the same order,
  // with revents filled in (all 0 when none was ready); `now` on the
  // program's clock (ns). A deadline that has come is met here too.
  virtual void OnPoll(const pollfd* fds, size_t count, int64_t now) = 0;
  // The next time OnPoll wants to run even with nothing ready.
  virtual int64_t NextDeadline() const { return pc::kNever; }
};

}  // namespace host
