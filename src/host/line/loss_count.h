// What of the console's commands did not reach the rig, and why: the
// operator is told after exit, and the panel shows it changed. A command
// counts once, under the first reason that applies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace host {

class LossCount {
 public:
  // Commands begun or waiting while the port was away.
  void Away(uint64_t commands = 1) {
    away_ += commands;
    ++version_;
  }
  // A command or block cut inside its block: the port went away while it
  // was being handed on, or while the port still held it.
  void Cut() {
    ++cut_;
    ++version_;
  }
  // Dropped whole: the port took nothing and the queue was full.
  void Dropped() {
    ++dropped_;
    ++version_;
  }
  // Lost with the port while its block may have arrived: the rig may or
  // may not have read it.
  void Uncertain() {
    ++uncertain_;
    ++version_;
  }
  // Not sent because a command of their group had been lost before.
  void GroupStopped(uint64_t commands = 1) {
    group_stopped_ += commands;
    ++version_;
  }
  // At the end: commands still waiting, given up; and the port still held
  // one whose block had not gone.
  void GaveUp(uint64_t commands) { gave_up_ = commands; }
  void LeftHeld() { ++left_held_; }

  // Commands lost so far while the run goes on: away, cut, dropped, perhaps
  // sent and stopped with their group.
  uint64_t lost() const { return away_ + cut_ + dropped_ + uncertain_ + group_stopped_; }

  // Bumped by each loss, so the panel knows to look again.
  uint64_t version() const { return version_; }

  // The note for after exit, or nothing when every command reached the rig.
  // `waiting` is what still waits now (before the end is counted);
  // `finished` once the end has been counted; `max_waiting` names the bound.
  std::optional<std::string> Note(uint64_t waiting, bool finished, int64_t max_waiting) const;

 private:
  uint64_t away_ = 0;
  uint64_t cut_ = 0;
  uint64_t dropped_ = 0;
  uint64_t uncertain_ = 0;
  uint64_t group_stopped_ = 0;
  uint64_t gave_up_ = 0;
  uint64_t left_held_ = 0;
  uint64_t version_ = 0;
};

}  // namespace host
