/*
 * Puts together the text of a status panel: a block of lines from each COM port, then the rigctld
 * server's. Compose compares the ports' versions and the server's counts with those of its
 * previous call and returns nullopt when nothing differs.
 */
#include "host/vorad/panel_composer.h"

#include <algorithm>

#include "host/line/line_trace.h"

namespace host {

std::vector<std::string> PanelComposer::ServerLines() const {
  if (!server_) return {};
  const size_t n = server_->clients();
  std::vector<std::string> lines = {
      "rigctld on " + server_->address(),
      // Appended, not " " + a temporary: GCC 12 warns falsely there (-Wrestrict).
      n == 0 ? std::string(" no client connected") : std::string(" ").append(CountOf(n, "client")) + " connected"};
  if (const uint64_t refused = server_->not_allowed(); refused > 0)
    lines.push_back(std::string(" ").append(CountOf(refused, "connection")) + " not allowed");
  return lines;
}

std::optional<std::vector<std::string>> PanelComposer::Compose(int rows) {
  bool changed = !known_ || rows != rows_;
  // Runs through all ports even after a difference is found: a version left unstored would show up
  // as a change again on the next call.
  for (size_t i = 0; i < ports_.size(); ++i) {
    const uint64_t v = ports_[i] ? ports_[i]->PanelVersion() : 0;
    if (v != versions_[i]) changed = true;
    versions_[i] = v;
  }
  const size_t clients = server_ ? server_->clients() : 0;
  if (clients != clients_) changed = true;
  clients_ = clients;
  const uint64_t not_allowed = server_ ? server_->not_allowed() : 0;
  if (not_allowed != not_allowed_) changed = true;
  not_allowed_ = not_allowed;
  if (!changed) return std::nullopt;
  known_ = true;
  rows_ = rows;
  // The server's lines come last; the ports' blocks leave room for them.
  const std::vector<std::string> server = ServerLines();
  // One row more for the blank line between the blocks: two server lines reserve 3 of 24 rows and
  // leave 21. Each port is offered all of these, not a share.
  const int reserved = server.empty() ? 0 : static_cast<int>(server.size()) + 1;
  const int port_rows = rows > 0 ? std::max(1, rows - reserved) : 0;
  std::vector<std::string> lines;
  for (const ComBackend* port : ports_) {
    if (!port) continue;
    auto more = port->PanelLines(port_rows);
    if (more.empty()) continue;
    if (!lines.empty()) lines.emplace_back();
    lines.insert(lines.end(), more.begin(), more.end());
  }
  if (!server.empty()) {
    if (!lines.empty()) lines.emplace_back();
    lines.insert(lines.end(), server.begin(), server.end());
  }
  return lines;
}

}  // namespace host
