/*
 * Sets up the COM port lines, optionally puts a rigctld server on one of them, and reports on all
 * of them at the end. OpenPorts has to run first: it fills the Ports arrays by COM index, and
 * StartServer and WriteEndNotes read the lines from there. A port that cannot be opened does not
 * stop the start; its error stays in the line until WriteEndNotes prints it. Only a trace file or
 * a server that cannot be had makes a function here return false.
 */
#include "host/vorad/station.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/line/com_factory.h"
#include "host/devices/device_hints.h"
#include "host/devices/device_names.h"
#include "host/loop/clock.h"
#include "host/vorad/com_ports.h"

namespace host {

bool OpenPorts(const Options& options, const std::filesystem::path& cwd, Ports* ports) {
  if (!options.trace_file.empty()) {
    std::string error;
    // What an earlier run left there stays until the start can no longer
    // fail (a server that cannot listen, a terminal that cannot be had).
    ports->trace = TraceFile::Open(options.trace_file, MonotonicNow(), &error, TraceFile::Replace::AtBegin);
    if (!ports->trace) {
      std::fprintf(stderr, "vorad: --trace=%s: %s\n", options.trace_file.c_str(), error.c_str());
      return false;
    }
  }
  std::string directory_note;
  const auto directory = StateDirectory(std::getenv, &directory_note);
  for (int i = 0; i < pc::kComPorts; ++i) {
    const auto at = static_cast<size_t>(i);
    // An unwanted port keeps both its line and its memory null, which is why later code tests for
    // null before using either.
    if (!PortWanted(i, options)) continue;
    auto& memory = ports->memories[at];
    memory = KeeperForDevice(directory, directory_note, options.com[at], cwd, options.forget);
    std::vector<std::string> recalled;
    // Captures this iteration's locals by reference, so it may only be called before the iteration
    // ends.
    auto recall = [&](rigsim::RigState& start) { recalled = memory->Recall(start); };
    ports->lines[at] =
        MakeRigLine(i, options.com[at], options, ports->trace, memory ? recall : std::function<void(rigsim::RigState&)>());
    if (!memory) continue;
    const RigLine& line = *ports->lines[at];
    // A line that failed to open gives null here, so its tracked state is not handed over as if it
    // came from a rig.
    memory->Watch(line.OpenError().empty() ? &line.tracked() : nullptr);
    // Trace numbers count from 1 like the COM names: index 0 is written as 1, for COM1.
    const LineTrace trace(ports->trace, i + 1);
    for (const std::string& text : recalled) trace.Line(MonotonicNow(), text);
  }
  return true;
}

bool StartServer(const Options& options, const Ports& ports, std::unique_ptr<RigctldServer>* server) {
  // Success without a server leaves *server untouched, so callers must test the pointer as well as
  // the result.
  if (!options.rigctld || options.key_test) return true;
  RigLine* line = ports.lines[static_cast<size_t>(ChosenPort(options))].get();
  std::string error;
  if (line) *server = RigctldServer::Listen(*options.rigctld, *line, &error, {.vfo_arguments = options.rigctld_vfo});
  // Catches both a port without a line and a failed Listen; this relies on the caller passing in
  // an empty pointer.
  if (!*server) {
    std::fprintf(stderr, "vorad: --rigctld: %s\n", error.c_str());
    return false;
  }
  // Checked when the options were read.
  if (options.rigctld_allow) (*server)->set_allow(PeerAllow::Parse(*options.rigctld_allow, nullptr));
  // Asked for any free port: which one it is, before the screen is taken
  // (it stays on the terminal's normal screen).
  const auto asked = ParseListenAddress(*options.rigctld, nullptr);
  if (asked && asked->port == "0")
    std::fprintf(stderr, "vorad: --rigctld: serving on %s\n", (*server)->address().c_str());
  return true;
}

std::string PortName(const Options& options, int index) {
  return "COM" + std::to_string(index + 1) + " " + options.com[static_cast<size_t>(index)];
}

void WriteEndNotes(const Options& options, Ports& ports, const RigctldServer* server) {
  for (int i = 0; i < pc::kComPorts; ++i) {
    const ComBackend* b = ports.lines[static_cast<size_t>(i)].get();
    if (!b) continue;
    const std::string where = PortName(options, i);
    if (!b->OpenError().empty()) {
      std::fprintf(stderr, "vorad: %s: %s\n", where.c_str(), b->OpenError().c_str());
      // A device path given wrong, or a default with nothing behind it:
      // what there is to give instead.
      const std::string& device = options.com[static_cast<size_t>(i)];
      // The note on serial devices would not help with the simulator or a network device, so both
      // are left out.
      if (device != "sim" && !NamesNetDevice(device))
        std::fprintf(stderr, "vorad: %s: %s\n", where.c_str(), SerialDevicesNote().c_str());
    }
    for (const std::string& note : b->ExitNotes()) std::fprintf(stderr, "vorad: %s: %s\n", where.c_str(), note.c_str());
    if (auto& memory = ports.memories[static_cast<size_t>(i)])
      for (const std::string& note : memory->Finish())
        std::fprintf(stderr, "vorad: %s: %s\n", where.c_str(), note.c_str());
  }
  if (server)
    for (const std::string& note : server->ExitNotes()) std::fprintf(stderr, "vorad: --rigctld: %s\n", note.c_str());
  std::fflush(stderr);
}

}  // namespace host
