// What stands behind each COM port, made from its --comN value.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/loop/clock.h"
#include "host/devices/com_backend.h"
#include "host/line/rig_line.h"
#include "host/line/trace.h"
#include "rigsim/ft757_model.h"

namespace host {

// How the line to the rig behind a port is kept, whatever device stands
// behind it.
struct ComSettings {
  // The quiet time after each command; unset: a fifth more than the block
  // timeout.
  std::optional<int> frame_gap_ms;
  // The tracked rig's block timeout; unset: the rig's own 100 ms.
  std::optional<int> block_timeout_ms;
  // What the operator said of the rig's switches at start.
  rigsim::SwitchStatement rig_switches;
};

// The line to the rig on COM(port_index + 1), over the backend `dev` names:
// "sim" for the built-in simulator, "tcp:HOST:PORT" or "rfc2217:HOST:PORT"
// for a port on the network, anything else a device path. The backend is
// opened here; one that could not be opened says why through the line's
// OpenError(). The line is paced and tracked as `settings` say, and writes
// to `trace` when there is one. For a real rig, `recall` (when given) adds
// to the tracked rig's start state what was remembered of it.
std::unique_ptr<RigLine> MakeRigLine(int port_index, const std::string& dev, const ComSettings& settings,
                                     std::shared_ptr<TraceFile> trace = nullptr,
                                     const std::function<void(rigsim::RigState&)>& recall = nullptr);

// The line's configuration from the settings.
RigLineConfig LineConfig(int port_index, const ComSettings& settings);

}  // namespace host
