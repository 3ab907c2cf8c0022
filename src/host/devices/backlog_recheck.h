// When a port that holds bytes it could not yet put on the wire is looked at
// again. The operating system gives no event when a device's or a
// connection's queue has drained, so the port asks: once the bytes should be
// out at the line's speed, then twice as late after each look that found
// nothing moved, up to kLongest, and never while nothing is held. A stopped
// port thus costs a wake-up every kLongest, and the line to the rig learns
// within that time that it moves again.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "pc/host_interface.h"

namespace host {

class BacklogRecheck {
 public:
  static constexpr int64_t kShortest = 1'000'000;  // 1 ms
  static constexpr int64_t kLongest = 50'000'000;  // 50 ms

  // What the port holds, as found at `now`; `character_time` is one
  // character on its line.
  void Looked(size_t backlog, int64_t now, int64_t character_time) {
    if (backlog == 0) {
      Reset();
      return;
    }
    if (interval_ == 0 || backlog != last_backlog_) {
      // New bytes, or the port is taking them: look again when all should be out.
      interval_ = std::clamp(static_cast<int64_t>(backlog) * character_time, kShortest, kLongest);
    } else if (now >= at_) {
      // Nothing moved since the last look: the port has stopped.
      interval_ = std::min(2 * interval_, kLongest);
    } else {
      return;  // a look between the planned ones changes nothing
    }
    last_backlog_ = backlog;
    at_ = now + interval_;
  }
  void Reset() {
    at_ = pc::kNever;
    interval_ = 0;
    last_backlog_ = 0;
  }
  // The next look, or pc::kNever while nothing is held.
  int64_t at() const { return at_; }

 private:
  int64_t at_ = pc::kNever;
  int64_t interval_ = 0;
  size_t last_backlog_ = 0;
};

}  // namespace host
