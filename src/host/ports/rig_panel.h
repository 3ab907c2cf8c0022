// The panel shown beside the console for the rig on one port: the port's
// own when it has one (the simulator's), else the tracked rig's, "as vorad
// told it", unless that is turned off. Its version changes whenever what it
// shows may have: the port's panel, the tracked rig, or a loss.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/ports/com_backend.h"
#include "host/ports/loss_count.h"
#include "host/ports/tracked_rig.h"

namespace host {

class RigPanel {
 public:
  RigPanel(const ComBackend& port, const TrackedRig& rig, const LossCount& losses, bool offer_tracked)
      : port_(port), rig_(rig), losses_(losses), offer_tracked_(offer_tracked) {}

  std::vector<std::string> Lines(int rows) const;
  uint64_t Version() const { return port_.PanelVersion() + rig_.model().version() + losses_.version(); }

 private:
  const ComBackend& port_;
  const TrackedRig& rig_;
  const LossCount& losses_;
  bool offer_tracked_;
};

}  // namespace host
