#include "host/ports/rig_panel.h"

#include "host/ports/sim_backend.h"

namespace host {

std::vector<std::string> RigPanel::Lines(int rows) const {
  std::vector<std::string> lines = port_.PanelLines(rows);
  if (!lines.empty() || !offer_tracked_) return lines;
  return rig_.model().PanelLines(SimBackend::kDefaultPanelWidth, rows, "FT-757GX, as vorad told it");
}

}  // namespace host
