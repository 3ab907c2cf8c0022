/*
 * Hands each byte sent on the modelled line to the rig model, stamped with its arrival time, and
 * adds the line's format to the model's panel. The settings last given decide both the delay and
 * whether a byte is decoded at all.
 */
#include "host/devices/sim_backend.h"

#include "rigsim/cat_protocol.h"

#include "host/loop/clock.h"

namespace host {

SimBackend::SimBackend(int64_t block_timeout) { model_.SetBlockTimeout(block_timeout); }

void SimBackend::LineSettingsChanged(const pc::LineSettings& settings) {
  // Giving the same format again neither re-arms the mismatch report nor raises the panel version.
  if (settings == settings_) return;
  settings_ = settings;
  mismatch_reported_ = false;
  ++line_version_;
}

void SimBackend::Transmit(uint8_t byte, int64_t time) {
  const int64_t arrival = time + settings_.CharacterTime();
  if (!rigsim::RigCanRead(settings_)) {
    // The byte is dropped, but the model's time still moves on to its arrival.
    model_.AdvanceTo(arrival);
    if (!mismatch_reported_) {
      mismatch_reported_ = true;
      model_.ReportLine(arrival, "line " + pc::DescribeLine(settings_) + ": rig expects 4800 8N2");
    }
    return;
  }
  model_.Feed(byte, arrival, from_);
}

int64_t SimBackend::NextDeadline() const { return model_.NextDeadline(); }

void SimBackend::Service(pc::Uart8250& uart, int64_t now) {
  (void)uart;
  model_.AdvanceTo(now);
}

std::vector<std::string> SimBackend::PanelLines(int rows) const {
  // One row goes to the line's settings, below the title.
  std::vector<std::string> lines = model_.PanelLines(panel_width_, rows > 1 ? rows - 1 : rows);
  std::string line = " line " + pc::DescribeLine(settings_);
  if (!rigsim::RigCanRead(settings_)) line += " (rig: 4800 8N2)";
  if (line.size() > static_cast<size_t>(panel_width_)) line.resize(static_cast<size_t>(panel_width_));
  // Index 1 is just under the title; with no lines from the model, only index 0 exists.
  lines.insert(lines.begin() + (lines.empty() ? 0 : 1), line);
  return lines;
}

uint64_t SimBackend::PanelVersion() const { return model_.version() + line_version_; }

}  // namespace host
