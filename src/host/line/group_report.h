// What the rig got of a group that stopped at its first loss, for the panel
// and the notes after exit.
//
// A group goes to the rig whole or stops whole: the console's (a memory
// load, memory stepping) and another program's request of several blocks
// (a switch and a set, a split set). When one stops, "3 commands did not
// reach the rig" says nothing the operator can act on; what they need is
// what the rig holds now. For a memory load: which of the file's channels
// were stored (their VFO-to-memory read by the rig) and which were not; for
// every group: where the rig was left, VFO or memory mode and on which VFO
// or channel, as the tracked rig knows it once nothing more of the group
// can arrive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rigsim/ft757_model.h"

namespace host {

class GroupReport {
 public:
  // The console's group `group` is storing channel `channel` (from 1) of
  // the `channels` its memory load holds.
  void LoadChannel(uint64_t group, int channel, int channels);
  // The rig read the VFO-to-memory of channel `channel` of the load of
  // `group`, into memory channel `memory` (unset: not known which).
  void Stored(uint64_t group, int channel, std::optional<int> memory);
  // The console's group `group` lost a command: nothing more of it goes.
  void ConsoleStopped(uint64_t group);
  // Another program's request from `source` stopped at a loss after the rig
  // had read `blocks` of its blocks.
  void RequestStopped(const std::string& source, int blocks);
  // Where the rig is as the stopped group left it, until the next stop.
  void RigLeft(const rigsim::RigState& state);

  // The panel's lines about the last group that stopped, and the notes
  // for after exit about each.
  std::vector<std::string> PanelLines() const;
  std::vector<std::string> Notes() const;
  // Bumped whenever what the panel shows may have changed.
  uint64_t version() const { return version_; }

 private:
  struct Stop {
    uint64_t group = 0;       // the console's, 0 for a program's request
    bool load = false;        // a memory load of the console's
    std::string who;          // the console's stepping, or a program
    int blocks = 0;           // of a program's request, read by the rig
    int channels = 0;         // of the load
    int at_channel = 0;       // the channel being stored when it stopped
    std::vector<int> stored;  // channels stored, in order
    std::vector<std::optional<int>> memories;  // where each went
    std::string left;         // where the rig was left
  };
  // The load in progress (or last), whatever becomes of it.
  struct Load {
    uint64_t group = 0;
    int channel = 0;
    int channels = 0;
    std::vector<int> stored;
    std::vector<std::optional<int>> memories;
  };
  static constexpr size_t kMostStops = 8;

  static std::string Describe(const Stop& stop);
  void Add(Stop stop);

  Load load_;
  uint64_t stopped_group_ = 0;  // the console's group that stopped last
  std::vector<Stop> stops_;     // at most kMostStops, the latest last
  uint64_t more_stops_ = 0;     // beyond those
  uint64_t version_ = 0;
};

// "memory mode on CH 3", "VFO mode on VFO A", what of it is known.
std::string WhereTheRigIs(const rigsim::RigState& state);

}  // namespace host
