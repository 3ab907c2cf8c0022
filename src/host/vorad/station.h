// What the console and the hub share: the line to the rig behind each COM
// port vorad uses, the trace the lines write to, what is remembered of
// each real rig, the rigctld server on the port the console chooses, and
// the notes on all of them after the end. Both programs' mains make these
// the same way; only what runs over them differs (the console on the
// terminal, or the hub with neither).
#pragma once

#include <array>
#include <filesystem>
#include <memory>

#include "host/line/rig_line.h"
#include "host/line/trace.h"
#include "host/rigctld/rigctld_server.h"
#include "host/state/rig_memory_keeper.h"
#include "host/vorad/options.h"
#include "pc/machine.h"

namespace host {

// The ports, the trace they write to, and what is remembered of each real
// rig.
struct Ports {
  std::shared_ptr<TraceFile> trace;
  std::array<std::unique_ptr<RigLine>, pc::kComPorts> lines;
  std::array<std::unique_ptr<RigMemoryKeeper>, pc::kComPorts> memories;
};

// The backends, each real rig's tracked state starting with what was
// remembered of it. False (with the message printed) when the trace
// cannot be had.
bool OpenPorts(const Options& options, const std::filesystem::path& cwd, Ports* ports);

// Other programs reach the rig through the port the console uses. False
// (with the message printed) when the server cannot be started; true with
// no server when none was asked for.
bool StartServer(const Options& options, const Ports& ports, std::unique_ptr<RigctldServer>* server);

// "COM1 /dev/ttyUSB0": how the notes name port `index` (0 for COM1).
std::string PortName(const Options& options, int index);

// The notes after the end on standard error: each port's open error and
// exit notes, what became of its memory (its last write happens here), and
// the server's.
void WriteEndNotes(const Options& options, Ports& ports, const RigctldServer* server);

}  // namespace host
