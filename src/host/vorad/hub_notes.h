// What the hub tells the journal while it runs: one line on standard error
// for each change the console's panel would show, since the hub has no
// panel. A port that went away, stalled or came back; commands that did
// not reach the rig; the rig's frequency turned unknown or known again;
// clients connected and gone.
//
// The hub looks at each port and the server after every wait and hands the
// looks to Notes(), which compares them with the ones before; so a note is
// written only when what it says changed, and a port that comes and goes a
// thousand times writes two lines each time, not a line each wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host {

class RigLine;

// One port as the hub sees it at one moment.
struct PortLook {
  bool ready = true;      // the port carries bytes
  bool stalled = false;   // ... but has stopped taking them
  uint64_t lost = 0;      // commands that did not reach the rig, so far
  bool frequency_known = false;

  bool operator==(const PortLook&) const = default;
};

PortLook LookAt(const RigLine& line);

// The lines for port `name` ("COM1 /dev/ttyUSB0") from `before` (nullopt:
// the first look, at start) to `now`, without the "vorad: " in front.
std::vector<std::string> PortNotes(const std::string& name, const std::optional<PortLook>& before,
                                   const PortLook& now);

// The line for the rigctld server on `address` when its clients went from
// `before` to `now`; empty when nothing changed.
std::string ClientNote(const std::string& address, size_t before, size_t now);

}  // namespace host
