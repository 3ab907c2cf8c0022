// The rigctld server's handling of a client's input: any bytes, split into
// lines as the server splits them, parsed and answered against the
// simulated rig, must give replies that end in a line end, blocks the rig
// can hold and a state the rig can be in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/rigctld/rigctld_protocol.h"
#include "host/rigctld_model_rig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  testbench::ModelRig rig;
  std::string out;
  host::rigctld::Session session(rig, "fuzz", [&out](std::string_view b) { out += b; });
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start < input.size()) {
    size_t nl = input.find('\n', start);
    if (nl == std::string_view::npos) nl = input.size();
    const std::string_view line = input.substr(start, nl - start);
    start = nl + 1;
    if (line.size() > 1024) continue;
    for (const auto& c : host::rigctld::ParseLine(line))
      if (c.name.size() > 64 && c.error != host::rigctld::Status::Ok) std::abort();
    out.clear();
    session.FeedLine(line);
    for (int i = 0; i < 64 && !session.Ready(); ++i) {
      rig.RunAll();
      session.Resume();
    }
    if (!session.Ready()) std::abort();
    if (!out.empty() && out.back() != '\n') std::abort();
    if (session.Closing()) break;
  }
  const rigsim::RigState& s = rig.TrackedState();
  if (s.channel < 0 || s.channel >= rigsim::kMemoryChannels) std::abort();
  for (uint32_t f : s.vfo)
    if (f < rigsim::kLowestFrequency || f > rigsim::kHighestFrequency) std::abort();
  for (const auto& b : rig.blocks)
    if (!rigsim::DecodeBlock(b).opcode) std::abort();
  return 0;
}
