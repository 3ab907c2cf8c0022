#include "host/line/rig_panel.h"

#include <algorithm>

#include "host/devices/sim_backend.h"

namespace host {

namespace {

// While nothing says what the rig is tuned to, programs are told it is
// unknown: the operator is told what makes it known.
const std::vector<std::string>& UnknownHint() {
  static const std::vector<std::string> lines = {
      " The rig's state is unknown: tune",
      " once, and state switches with --rig",
  };
  return lines;
}

}  // namespace

void RigPanel::ShowLoad(int channel, int channels) {
  channel = std::max(channel, 0);
  if (channel == load_channel_ && channels == load_channels_) return;
  load_channel_ = channel;
  load_channels_ = channels;
  ++load_version_;
}

std::vector<std::string> RigPanel::OwnLines() const {
  std::vector<std::string> lines;
  if (load_channel_ > 0) {
    std::string line = " loading memories: channel " + std::to_string(load_channel_);
    // A file that grew while it was loaded has more than was counted.
    if (load_channels_ >= load_channel_) line += " of " + std::to_string(load_channels_);
    lines.push_back(std::move(line));
  }
  const std::vector<std::string> stopped = report_.PanelLines();
  lines.insert(lines.end(), stopped.begin(), stopped.end());
  const std::vector<std::string>& port = presence_.Lines();
  lines.insert(lines.end(), port.begin(), port.end());
  return lines;
}

// The tracked rig's lines in at most `rows` (0: no limit), with the hint
// below its state while nothing says what the rig is tuned to.
std::vector<std::string> RigPanel::TrackedLines(int rows) const {
  const std::string title = "FT-757GX, as vorad told it";
  const int width = SimBackend::kDefaultPanelWidth;
  if (rig_.state().KnownOperating()) return rig_.model().PanelLines(width, rows, title);
  const auto& hint = UnknownHint();
  const int hint_rows = static_cast<int>(hint.size());
  std::vector<std::string> shown = rig_.model().PanelLines(width, rows > 0 ? std::max(rows - hint_rows, 1) : 0, title);
  // Below what the rig's state shows, before the memories; left out where
  // there is no room for them.
  const auto at = std::find(shown.begin(), shown.end(), " Memories");
  if (at == shown.end()) return rig_.model().PanelLines(width, rows, title);
  shown.insert(at, hint.begin(), hint.end());
  return shown;
}

std::vector<std::string> RigPanel::Lines(int rows) const {
  const std::vector<std::string> own = OwnLines();
  // The rig's lines make room for the line's own.
  const int room = rows > 0 ? std::max(1, rows - static_cast<int>(own.size())) : 0;
  std::vector<std::string> lines = port_.PanelLines(room);
  if (lines.empty() && offer_tracked_) lines = TrackedLines(room);
  lines.insert(lines.begin() + (lines.empty() ? 0 : 1), own.begin(), own.end());
  if (rows > 0 && lines.size() > static_cast<size_t>(rows)) lines.resize(static_cast<size_t>(rows));
  return lines;
}

}  // namespace host
