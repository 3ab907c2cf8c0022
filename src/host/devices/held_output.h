// What a port has taken from the UART and not yet put on the wire, as far
// as it can tell: the bytes its device or connection would not take yet, in
// order, and what the kernel said at the last look it still holds; and when
// to look again (backlog_recheck.h). The serial device and the network port
// keep it alike; only how they ask the kernel differs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "host/devices/backlog_recheck.h"
#include "pc/line_settings.h"
#include "rigsim/cat_protocol.h"

namespace host {

class HeldOutput {
 public:
  // The bytes not yet taken, first to go first.
  const std::vector<uint8_t>& waiting() const { return waiting_; }
  void Hold(const uint8_t* bytes, size_t n) { waiting_.insert(waiting_.end(), bytes, bytes + n); }
  // The first `n` waiting bytes went.
  void Taken(size_t n) { waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(n)); }

  // All of it: the bytes waiting and those the kernel holds.
  size_t Backlog() const { return waiting_.size() + in_kernel_; }
  // The kernel holds `in_kernel` bytes, as asked at `now`; `character_time`
  // is one character on the line.
  void Looked(size_t in_kernel, int64_t now, int64_t character_time) {
    in_kernel_ = in_kernel;
    recheck_.Looked(Backlog(), now, character_time);
  }
  // The next look, or pc::kNever while nothing is held.
  int64_t next_look() const { return recheck_.at(); }

  // The device's queue was flushed: nothing is held, the looks go on.
  void Clear() {
    waiting_.clear();
    in_kernel_ = 0;
  }
  // The device or connection is closed or made anew: nothing is held, and
  // there is nothing to look at.
  void Forget() {
    Clear();
    recheck_.Reset();
  }

 private:
  std::vector<uint8_t> waiting_;
  size_t in_kernel_ = 0;
  BacklogRecheck recheck_;
};

// A character's time on the wire with the settings in force; the rig's
// before the driver has set the line.
inline int64_t CharacterTimeOn(const std::optional<pc::LineSettings>& settings) {
  if (!settings || settings->divisor == 0) return rigsim::kCatCharacterTime;
  return settings->CharacterTime();
}

}  // namespace host
