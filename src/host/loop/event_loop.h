// The program's one wait, in a room of its own.
//
// Whatever waits for a descriptor or a time registers here as a Pollable:
// the terminal, each COM port, the rigctld server, the trace. Wait() asks
// each for its descriptors and its next deadline, sleeps in one ppoll()
// over them and the wake pipe the signal handlers write to, until the
// caller's deadline or the first of theirs, and then hands every source its
// results in the order they registered. A descriptor that cannot be
// watched (one gone bad) must not turn the wait into a spin: after a
// failed ppoll() the loop sleeps a little instead.
//
// The loop knows nothing of what it watches, nor of the modelled PC:
// MachineHost (machine_host.h) binds the machine to it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/loop/pollable.h"
#include "host/unique_fd.h"

namespace host {

class EventLoop {
 public:
  EventLoop() = default;
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // The wake pipe and the signal handlers (signals.h). False with error()
  // set when they cannot be had.
  bool Start();
  const std::string& error() const { return error_; }

  // Sources, in the order they are served; null is ignored, a source added
  // twice is served once. Remove() of one not there does nothing.
  void Add(Pollable* source);
  void Remove(Pollable* source);
  bool Has(const Pollable* source) const;

  // One wait, until `deadline` (ns on the program's clock, pc::kNever for
  // none), a source's deadline, a descriptor ready or a signal, whichever
  // is first; the sources have had their results when it returns.
  void Wait(int64_t deadline);

  // Waits so far, for the figures of an idle program.
  uint64_t waits() const { return waits_; }

  // The first end signal (SIGTERM, SIGHUP, ...) received, or 0.
  int EndSignal() const;
  // True once after each resize of the terminal (SIGWINCH).
  bool TakeResize();

 private:
  std::string error_;
  // The wake pipe: the signal handlers write, the wait reads. The handlers
  // are removed (in the destructor's body) before the pipe closes.
  UniqueFd wake_read_, wake_write_;
  bool started_ = false;
  std::vector<Pollable*> sources_;
  std::vector<pollfd> fds_;      // of the wait, kept to spare an allocation each time
  std::vector<size_t> slots_;    // where each source's descriptors begin in fds_
  uint64_t waits_ = 0;
};

}  // namespace host
