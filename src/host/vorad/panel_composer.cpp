#include "host/vorad/panel_composer.h"

namespace host {

std::optional<std::vector<std::string>> PanelComposer::Compose(int rows) {
  bool changed = !known_;
  for (size_t i = 0; i < ports_.size(); ++i) {
    const uint64_t v = ports_[i] ? ports_[i]->PanelVersion() : 0;
    if (v != versions_[i]) changed = true;
    versions_[i] = v;
  }
  if (!changed) return std::nullopt;
  known_ = true;
  std::vector<std::string> lines;
  for (const ComBackend* port : ports_) {
    if (!port) continue;
    auto more = port->PanelLines(rows);
    if (more.empty()) continue;
    if (!lines.empty()) lines.emplace_back();
    lines.insert(lines.end(), more.begin(), more.end());
  }
  return lines;
}

}  // namespace host
