// Whether the port behind a line is there and takes data, for the panel.
//
// A port that goes away (an adapter pulled out, a connection dropped) or
// stops taking data (a stalled adapter, flow control held off) would leave
// the panel showing the rig's last frequency while every key the operator
// presses is lost or waits. So the panel says so, with the time of day it
// began and what it has cost: while the port is away the console's commands
// are lost, while it is stalled they wait (and beyond the bound are
// dropped). Once the port is back, the panel says when, and what the outage
// cost, until the next one.
//
// The line looks at its port each time it is brought up to date and hands
// the result to Update(); the texts change only when what they say does.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace host {

class PortPresence {
 public:
  // `wall_clock` gives the time of day as the panel shows it ("HH:MM:SS").
  explicit PortPresence(std::function<std::string()> wall_clock = nullptr);

  // The port as the line sees it now: whether it carries bytes, whether it
  // has stopped taking them, how many of the console's commands wait for
  // it, and how many of them did not reach the rig in the whole run.
  void Update(bool ready, bool stalled, uint64_t waiting, uint64_t lost);

  // The panel's lines about the port: none while it has always been there.
  const std::vector<std::string>& Lines() const { return lines_; }
  // Bumped whenever the lines change.
  uint64_t version() const { return version_; }

 private:
  enum class State { Up, Stalled, Away };

  void Compose();

  std::function<std::string()> wall_clock_;
  State state_ = State::Up;
  std::string since_;         // when the present outage began
  uint64_t lost_up_ = 0;      // the run's losses when the port was last up
  uint64_t lost_ = 0;         // losses since the present outage began
  uint64_t waiting_ = 0;
  // The last outage, once the port is back.
  State last_outage_ = State::Up;
  std::string last_since_, back_at_;
  uint64_t last_lost_ = 0;
  std::vector<std::string> lines_;
  uint64_t version_ = 0;
};

}  // namespace host
