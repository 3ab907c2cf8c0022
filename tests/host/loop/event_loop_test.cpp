// The program's one wait, on real descriptors and the real clock (it is the
// one place that sleeps): a source is served when its descriptor is ready
// and after every wait, one may take itself out while it is served, a
// descriptor gone bad is handed on instead of spinning the wait, the
// nearest deadline ends it, and a signal wakes it.
#include "host/loop/event_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <thread>
#include <vector>

#include "host/loop/clock.h"
#include "host/unique_fd.h"

namespace host {
namespace {

// A pipe: the source watches its reading end, the test writes the other.
struct Pipe {
  Pipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
      read_end.Reset(ends[0]);
      write_end.Reset(ends[1]);
    }
  }
  UniqueFd read_end, write_end;
};

// A source that watches one descriptor (none: -1) and wants to run at
// `deadline`, and notes what each wait handed it.
class Source : public Pollable {
 public:
  explicit Source(int fd = -1, int64_t deadline = pc::kNever) : fd_(fd), deadline_(deadline) {}
  void AppendPollFds(std::vector<pollfd>& fds) override {
    if (fd_ >= 0) fds.push_back({fd_, POLLIN, 0});
  }
  void OnPoll(const pollfd* fds, size_t count, int64_t now) override {
    served.push_back({count > 0 ? fds[0].revents : short{0}, now});
    if (on_poll) on_poll();
  }
  int64_t NextDeadline() const override { return deadline_; }
  void Watch(int fd) { fd_ = fd; }

  struct Served {
    short revents;
    int64_t now;
  };
  std::vector<Served> served;
  std::function<void()> on_poll;

 private:
  int fd_;
  int64_t deadline_;
};

TEST(EventLoopTest, AReadySourceIsServedWithItsEventsAndEveryOtherAfterTheWait) {
  EventLoop loop;
  ASSERT_TRUE(loop.Start()) << loop.error();
  Pipe ready, quiet;
  Source reader(ready.read_end.get()), idle(quiet.read_end.get()), no_fd;
  loop.Add(&reader);
  loop.Add(&idle);
  loop.Add(&no_fd);
  loop.Add(&reader);  // twice: served once
  ASSERT_EQ(::write(ready.write_end.get(), "x", 1), 1);
  loop.Wait(pc::kNever);
  ASSERT_EQ(reader.served.size(), 1u);
  EXPECT_TRUE(reader.served[0].revents & POLLIN);
  ASSERT_EQ(idle.served.size(), 1u);
  EXPECT_EQ(idle.served[0].revents, 0);
  EXPECT_EQ(no_fd.served.size(), 1u);
}

TEST(EventLoopTest, ASourceThatTakesItselfOutIsNotServedAgainAndTheOthersStillAre) {
  EventLoop loop;
  ASSERT_TRUE(loop.Start()) << loop.error();
  const int64_t now = MonotonicNow();
  Source leaving(-1, now), staying(-1, now);
  leaving.on_poll = [&] { loop.Remove(&leaving); };
  loop.Add(&leaving);
  loop.Add(&staying);
  loop.Wait(pc::kNever);
  EXPECT_FALSE(loop.Has(&leaving));
  loop.Wait(MonotonicNow());
  EXPECT_EQ(leaving.served.size(), 1u);
  EXPECT_EQ(staying.served.size(), 2u);
}

TEST(EventLoopTest, ADescriptorGoneBadIsHandedOnAndAFailedWaitDoesNotSpin) {
  EventLoop loop;
  ASSERT_TRUE(loop.Start()) << loop.error();
  int closed = -1;
  {
    Pipe gone;
    closed = gone.read_end.get();
  }
  Source bad(closed);
  bad.on_poll = [&] {
    if (bad.served.back().revents & POLLNVAL) bad.Watch(-1);  // as a source drops a device gone bad
  };
  loop.Add(&bad);
  loop.Wait(pc::kNever);
  ASSERT_EQ(bad.served.size(), 1u);
  EXPECT_TRUE(bad.served[0].revents & POLLNVAL);

  // A wait the kernel refuses (more descriptors than the process may have
  // open) sleeps a little instead of returning at once, again and again.
  Pipe one;
  bad.Watch(one.read_end.get());
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = 1;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  const int64_t start = MonotonicNow();
  const uint64_t waits_before = loop.waits();
  while (MonotonicNow() < start + 100 * kMs) loop.Wait(start + 100 * kMs);
  const uint64_t waits = loop.waits() - waits_before;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_LE(waits, 20u) << "a wait that fails at once must not be retried at once";
}

TEST(EventLoopTest, TheNearestDeadlineEndsTheWait) {
  EventLoop loop;
  ASSERT_TRUE(loop.Start()) << loop.error();
  // Deadlines from the start of each wait; kNever stays kNever.
  const struct {
    const char* what;
    int64_t caller, near, far;
  } cases[] = {
      {"a source's", pc::kNever, 5 * kMs, 60 * kSecond},
      {"the caller's", 5 * kMs, 60 * kSecond, pc::kNever},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int64_t start = MonotonicNow();
    auto at = [start](int64_t after) { return after == pc::kNever ? pc::kNever : start + after; };
    Source near(-1, at(c.near)), far(-1, at(c.far));
    loop.Add(&near);
    loop.Add(&far);
    const int64_t nearest = std::min(at(c.caller), at(c.near));
    loop.Wait(at(c.caller));
    ASSERT_EQ(near.served.size(), 1u);
    EXPECT_GE(near.served[0].now, nearest);
    EXPECT_LT(near.served[0].now, start + 30 * kSecond);
    loop.Remove(&near);
    loop.Remove(&far);
  }
}

TEST(EventLoopTest, ASignalWakesTheWait) {
  const struct {
    int signal;
    std::function<bool(EventLoop&)> noted;
  } cases[] = {
      {SIGWINCH, [](EventLoop& l) { return l.TakeResize(); }},
      {SIGTERM, [](EventLoop& l) { return l.EndSignal() == SIGTERM; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal);
    EventLoop loop;
    ASSERT_TRUE(loop.Start()) << loop.error();
    const int64_t start = MonotonicNow();
    // Sent once the wait has begun, from another thread: the handler's
    // byte down the wake pipe ends it.
    std::thread sender([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ::kill(::getpid(), c.signal);
    });
    loop.Wait(start + 60 * kSecond);
    sender.join();
    EXPECT_LT(MonotonicNow(), start + 30 * kSecond);
    EXPECT_TRUE(c.noted(loop));
  }
}

}  // namespace
}  // namespace host
