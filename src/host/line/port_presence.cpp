#include "host/line/port_presence.h"

#include "host/line/line_trace.h"
#include "host/system_text.h"

namespace host {

PortPresence::PortPresence(std::function<std::string()> wall_clock)
    : wall_clock_(wall_clock ? std::move(wall_clock) : std::function<std::string()>(WallClockText)) {}

void PortPresence::Update(bool ready, bool stalled, uint64_t waiting, uint64_t lost) {
  const State now = !ready ? State::Away : stalled ? State::Stalled : State::Up;
  const bool changed = now != state_;
  if (changed) {
    if (state_ == State::Up) {
      since_ = wall_clock_();
    } else if (now == State::Up) {
      last_outage_ = state_;
      last_since_ = since_;
      back_at_ = wall_clock_();
      last_lost_ = lost - lost_up_;
    } else if (now == State::Away) {
      // A stalled port that then went away: the outage goes on, its cause
      // is the worse one from now.
      since_ = wall_clock_();
    }
    state_ = now;
  }
  // Losses counted since the port was last seen up belong to the outage:
  // a command cut as the port went away is counted before it is noticed.
  if (state_ == State::Up) lost_up_ = lost;
  if (!changed && lost - lost_up_ == lost_ && waiting == waiting_) return;
  lost_ = lost - lost_up_;
  waiting_ = waiting;
  Compose();
}

void PortPresence::Compose() {
  std::vector<std::string> lines;
  switch (state_) {
    case State::Away:
      lines.push_back(" port away since " + since_);
      // Appended, not " " + a temporary: GCC 12 warns falsely there (-Wrestrict).
      lines.push_back(std::string(" ").append(CountOf(lost_, "command")) + " lost meanwhile");
      break;
    case State::Stalled: {
      lines.push_back(" port stalled since " + since_);
      std::string line = std::string(" ").append(CountOf(waiting_, "command")) + " waiting";
      if (lost_ > 0) line += ", " + std::to_string(lost_) + " dropped";
      lines.push_back(line);
      break;
    }
    case State::Up:
      if (last_outage_ == State::Up) break;
      lines.push_back(" port back at " + back_at_);
      lines.push_back(std::string(last_outage_ == State::Away ? " away" : " stalled") + " from " + last_since_ + ", " +
                      (last_lost_ == 0 ? std::string("none") : std::to_string(last_lost_)) + " lost");
      break;
  }
  if (lines == lines_) return;
  lines_ = std::move(lines);
  ++version_;
}

}  // namespace host
