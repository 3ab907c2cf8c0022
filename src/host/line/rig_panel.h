// The panel shown beside the console for the rig on one port: the port's
// own when it has one (the simulator's), else the tracked rig's, "as vorad
// told it", unless that is turned off. Under its title come the line's own
// lines: a memory load under way and how far it has got, the last group
// that stopped at a loss and what the rig got of it, and a port that is
// away or stalled, or has come back. Its version changes whenever what
// it shows may have: the port's panel, the tracked rig, a loss, the port's
// presence or the load.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/devices/com_backend.h"
#include "host/line/group_report.h"
#include "host/line/loss_count.h"
#include "host/line/port_presence.h"
#include "host/line/tracked_rig.h"

namespace host {

class RigPanel {
 public:
  RigPanel(const ComBackend& port, const TrackedRig& rig, const LossCount& losses, const PortPresence& presence,
           const GroupReport& report, bool offer_tracked)
      : port_(port), rig_(rig), losses_(losses), presence_(presence), report_(report), offer_tracked_(offer_tracked) {}

  std::vector<std::string> Lines(int rows) const;
  uint64_t Version() const {
    return port_.PanelVersion() + rig_.model().version() + losses_.version() + presence_.version() + report_.version() +
           load_version_;
  }

  // The console is storing memory channel `channel` (from 1) of the
  // `channels` its load holds; EndLoad() when the load is over.
  void ShowLoad(int channel, int channels);
  void EndLoad() { ShowLoad(0, 0); }

 private:
  // The line's own lines, shown under the title.
  std::vector<std::string> OwnLines() const;
  std::vector<std::string> TrackedLines(int rows) const;

  const ComBackend& port_;
  const TrackedRig& rig_;
  const LossCount& losses_;
  const PortPresence& presence_;
  const GroupReport& report_;
  bool offer_tracked_;
  int load_channel_ = 0;  // 0: no load under way
  int load_channels_ = 0;
  uint64_t load_version_ = 0;
};

}  // namespace host
