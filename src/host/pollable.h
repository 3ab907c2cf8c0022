// Something beside the console and the COM ports that the host's one wait
// also watches: a listening socket and its clients, say. The wait asks each
// for its descriptors, sleeps in one ppoll() with them, and hands back the
// results; nothing here blocks.
#pragma once

#include <poll.h>

#include <cstdint>
#include <vector>

#include "pc/host_interface.h"

namespace host {

class Pollable {
 public:
  virtual ~Pollable() = default;
  // Appends the descriptors to watch now, with their events.
  virtual void AppendPollFds(std::vector<pollfd>& fds) = 0;
  // The descriptors appended last time, in the same order, with revents
  // filled in; `now` on the host's monotonic clock (ns).
  virtual void OnPoll(const pollfd* fds, size_t count, int64_t now) = 0;
  // The next time OnPoll wants to run even with nothing readable.
  virtual int64_t NextDeadline() const { return pc::kNever; }
};

}  // namespace host
