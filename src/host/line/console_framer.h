// The console's command in progress, byte by byte as the UART sends it, cut
// into whole commands: a command ends with CR LF. A run of bytes without a
// line end is cut at kLongestCommand, and a command whose bytes stopped
// coming for kAbandonedCommand (the console stopped in the middle of one)
// ends where it stopped, so that it no longer holds the line for others.
//
// Where the command goes is decided at its first byte (the line to the rig
// decides): on at once while the line is free, into the queue, or nowhere
// while the port is away or its group has stopped; a direct one is cut when the port goes away in
// its middle, even if it is back at once, as the rig would read its tail as
// a command.
#pragma once

#include <cstdint>
#include <vector>

#include "host/line/console_command.h"

namespace host {

class ConsoleFramer {
 public:
  // A command that never reaches its CR LF stops holding the line for
  // others after this long.
  static constexpr int64_t kAbandonedCommand = 1'000'000'000;
  // No command of the console's is longer.
  static constexpr size_t kLongestCommand = 64;

  enum class Route : uint8_t {
    Direct,  // on at once, byte by byte
    Queued,  // into the queue when whole
    Lost,    // nowhere: the port is away
    Cut,     // the port went away in the middle of a direct one
    Stopped, // nowhere: its group lost a command before
  };

  // Between commands.
  bool Idle() const { return bytes_.empty(); }
  // Inside a command whose last byte came no longer than kAbandonedCommand
  // before `time`: the next byte follows at once.
  bool Continues(int64_t time) const { return !Idle() && time - last_ <= kAbandonedCommand; }
  bool AbandonedAt(int64_t time) const { return !Idle() && time - last_ > kAbandonedCommand; }

  // The first byte of a command is about to come.
  void Begin(Route route, uint64_t generation, CommandTag tag);
  // Takes a byte; true when it ends the command.
  bool Add(uint8_t byte, int64_t time);
  // A byte of a direct command has been handed on.
  void SentDirect() { ++direct_sent_; }
  void CutOff() { route_ = Route::Cut; }
  // The command, whole or abandoned, and the framer ready for the next.
  ConsoleCommand Take();

  Route route() const { return route_; }
  bool DirectInProgress() const { return !Idle() && route_ == Route::Direct; }
  uint64_t generation() const { return generation_; }
  bool in_group() const { return tag_.group != 0; }
  const CommandTag& tag() const { return tag_; }
  int64_t last() const { return last_; }
  size_t direct_sent() const { return direct_sent_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

  // The UART waits for room on the line.
  void Hold() { held_ = true; }
  void Release() { held_ = false; }
  bool held() const { return held_; }

 private:
  std::vector<uint8_t> bytes_;
  Route route_ = Route::Direct;
  uint64_t generation_ = 0;  // the port's, when the command began
  int64_t last_ = 0;         // when its last byte started
  size_t direct_sent_ = 0;   // of a direct command, bytes handed on
  CommandTag tag_;
  bool held_ = false;
};

}  // namespace host
