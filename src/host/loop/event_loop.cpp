/*
 * Runs the wait in rounds: it collects deadlines and descriptors from the sources, sleeps in
 * ppoll(), then calls each source's OnPoll, whether or not something was ready. Start must come
 * first, as it makes the wake pipe that Wait watches in slot 0.
 */
#include "host/loop/event_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/loop/clock.h"
#include "host/loop/signals.h"
#include "host/system_text.h"

namespace host {

namespace {

// How long the wait sleeps instead when ppoll() itself failed.
constexpr int64_t kFailedWaitPause = 10 * kMs;

}  // namespace

EventLoop::~EventLoop() {
  if (started_) RemoveSignalHandlers();
}

bool EventLoop::Start() {
  if (started_) return true;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    error_ = ErrnoText("pipe2", errno);
    return false;
  }
  wake_read_.Reset(ends[0]);
  wake_write_.Reset(ends[1]);
  if (!InstallSignalHandlers(wake_write_.get(), &error_)) return false;
  started_ = true;
  return true;
}

void EventLoop::Add(Pollable* source) {
  if (source && !Has(source)) sources_.push_back(source);
}

void EventLoop::Remove(Pollable* source) { std::erase(sources_, source); }

bool EventLoop::Has(const Pollable* source) const {
  return std::find(sources_.begin(), sources_.end(), source) != sources_.end();
}

int EventLoop::EndSignal() const { return EndSignalReceived(); }

bool EventLoop::TakeResize() { return TakeResizeSignal(); }

void EventLoop::Wait(int64_t deadline) {
  ++waits_;
  int64_t wake = deadline;
  for (const Pollable* s : sources_) wake = std::min(wake, s->NextDeadline());

  fds_.clear();
  fds_.push_back({wake_read_.get(), POLLIN, 0});
  slots_.clear();
  // A source may take itself out while it is served: serve a copy.
  const std::vector<Pollable*> sources = sources_;
  for (Pollable* s : sources) {
    // If the first source adds two descriptors, its slice starts at 1 and the next at 3; a source
    // that adds none gets a count of 0.
    slots_.push_back(fds_.size());
    s->AppendPollFds(fds_);
  }
  timespec timeout{};
  timespec* timeout_ptr = nullptr;
  if (wake != pc::kNever) {
    // A deadline already past becomes a zero timeout, so ppoll() checks the descriptors without
    // sleeping.
    timeout = TimespecOf(wake - MonotonicNow());
    timeout_ptr = &timeout;
  }
  const int ready = ppoll(fds_.data(), static_cast<nfds_t>(fds_.size()), timeout_ptr, nullptr);
  if (ready < 0) {
    // A failed ppoll() leaves no valid results, so the sources are shown nothing ready and can
    // still meet their deadlines.
    for (pollfd& p : fds_) p.revents = 0;
    if (errno != EINTR) {
      timespec pause = TimespecOf(kFailedWaitPause);
      // A nearer deadline shortens the pause: one 3 ms away sleeps 3 ms, not 10.
      if (timeout_ptr && timeout.tv_sec == 0 && timeout.tv_nsec < pause.tv_nsec) pause = timeout;
      nanosleep(&pause, nullptr);
    }
  }
  if (fds_[0].revents & POLLIN) {
    char drain[64];
    // Several signals may have left several bytes; any left over would end the next wait at once.
    // The pipe is non-blocking, so read() fails once it is empty.
    while (read(wake_read_.get(), drain, sizeof drain) > 0) {
    }
  }
  const int64_t now = MonotonicNow();
  for (size_t i = 0; i < sources.size(); ++i) {
    const size_t begin = slots_[i];
    const size_t end = i + 1 < sources.size() ? slots_[i + 1] : fds_.size();
    sources[i]->OnPoll(fds_.data() + begin, end - begin, now);
  }
}

}  // namespace host
