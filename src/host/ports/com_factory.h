// What stands behind each COM port, made from its --comN value.
#pragma once

#include <memory>
#include <string>

#include "host/ports/com_backend.h"
#include "host/ports/rig_line.h"
#include "host/vorad/options.h"
#include "host/ports/trace.h"

namespace host {

// The backend for COM(port_index + 1) given `dev`: "sim" for the built-in
// simulator, "tcp:HOST:PORT" or "rfc2217:HOST:PORT" for a port on the
// network, anything else a device path. The backend is opened here; one that
// could not be opened says why through OpenError(). It stands behind the
// line to the rig, paced and tracked as the options say, which writes to
// `trace` when there is one.
std::unique_ptr<RigLine> MakeComBackend(int port_index, const std::string& dev, const Options& options,
                                        std::shared_ptr<TraceFile> trace = nullptr);

// The line's settings from the options: the quiet time after each command
// (--frame-gap, else a fifth more than the block timeout) and the tracked
// rig's block timeout (--block-timeout, else the rig's 100 ms).
RigLineConfig LineConfig(int port_index, const Options& options);

// The host's monotonic clock in ns, the clock of the backends' times.
int64_t MonotonicNow();

// The ports to give a backend: those named on the command line, and the one
// the console will choose from its command tail (it tests /COM4, /COM3 and
// /COM2 in that order, in any letter case; COM1 otherwise). Opening every
// default device would take ports the operator did not ask for.
bool PortWanted(int port_index, const Options& options);
// The port index (0 for COM1) the console will choose from its command tail.
int ChosenPort(const Options& options);

}  // namespace host
