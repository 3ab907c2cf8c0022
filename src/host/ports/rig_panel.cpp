#include "host/ports/rig_panel.h"

#include <algorithm>

#include "host/ports/sim_backend.h"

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

std::vector<std::string> RigPanel::Lines(int rows) const {
  std::vector<std::string> lines = port_.PanelLines(rows);
  if (!lines.empty() || !offer_tracked_) return lines;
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

}  // namespace host
