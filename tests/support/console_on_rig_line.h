// The console on a machine whose COM1 is the line to the rig over a port of
// the test's making with the simulated rig behind it, on the virtual clock,
// wired as vorad wires them: the line's service run by the machine's wait,
// its view of the rig given to the console, every block the rig reads kept.
// The operator's keys are a script, each key a gap after the one before,
// from the instruction screen's Page Down at 0.5 s.
//
// Header-only: it needs the host's line to the rig, which only the host's
// tests link.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "console/console_state.h"
#include "host/line/rig_line.h"
#include "rigsim/ft757_model.h"
#include "support/test_machine.h"

namespace testsupport {

// `Port` is a host::ComBackend with the simulator behind it, reached as
// sim() (a host::SimBackend).
template <class Port>
class ConsoleOnRigLine {
 public:
  ConsoleOnRigLine(const ConsoleOnRigLine&) = delete;
  ConsoleOnRigLine& operator=(const ConsoleOnRigLine&) = delete;

  // Keys, each `gap` after the one before.
  void Keys(const std::string& text, int64_t gap = kSecond) {
    for (char c : text) Key(c == '\r' ? keys::Enter() : keys::Char(c), gap);
  }
  void Key(pc::KeyStroke stroke, int64_t gap = kSecond) {
    time_ += gap;
    last_key_ = time_;
    tm_.KeyAt(time_, stroke);
  }
  void Wait(int64_t span) { time_ += span; }
  // The script's current point, and its last key.
  int64_t now() const { return time_; }
  int64_t last_key() const { return last_key_; }

  const rigsim::RigState& rig() const { return port_->sim().model().state(); }
  const std::vector<rigsim::Event>& events() const { return events_; }
  TestMachine& tm() { return tm_; }
  host::RigLine& line() { return line_; }
  Port& port() { return *port_; }

 protected:
  ConsoleOnRigLine(std::unique_ptr<Port> port, int64_t frame_gap)
      : port_(port.get()),
        line_(std::move(port), host::RigLineConfig{.frame_gap = frame_gap}, nullptr,
              [this] { return tm_.host().Now(); }),
        tm_(TestMachine::Options::OnRigLine(&line_)),
        state_(tm_.machine()) {
    tm_.host().AddService([this] { return line_.NextDeadline(); },
                          [this](int64_t now) { line_.Service(*tm_.machine().uart(0), now); });
    port_->sim().model().SetEventHandler([this](const rigsim::Event& e) { events_.push_back(e); });
    tm_.KeyAt(time_, keys::PgDn());
  }
  ~ConsoleOnRigLine() = default;

  Port* port_;  // owned by the line
  host::RigLine line_;
  TestMachine tm_;
  console::ConsoleState state_;
  std::vector<rigsim::Event> events_;
  int64_t time_ = 500 * kMs;
  int64_t last_key_ = 0;
};

}  // namespace testsupport
