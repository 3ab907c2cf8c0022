// The rigctld server's handling of a client's input: any bytes, split into
// lines as the server splits them, parsed and answered against the
// simulated rig or a real one known in part, must give replies that end in
// a line end, blocks the rig can hold and a state the rig can be in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/rigctld/rigctld_commands.h"
#include "host/rigctld/rigctld_session.h"
#include "host/rigctld/rigctld_model_rig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  testsupport::ModelRig rig;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first byte picks the rig (the simulator's, or a real one of which
  // nothing or only the switches are known) and the server's mode.
  const uint8_t pick = input.empty() ? 0 : static_cast<uint8_t>(input[0]);
  if (!input.empty()) input.remove_prefix(1);
  rigsim::SwitchStatement stated;
  stated.active = rigsim::Vfo::A;
  stated.mode = rigsim::Mode::Vfo;
  stated.split = stated.lock = stated.clarifier = false;
  if (pick % 3 == 1) rig.SetState(rigsim::StartOfRealRig({}));
  if (pick % 3 == 2) rig.SetState(rigsim::StartOfRealRig(stated));
  const host::rigctld::ServeMode mode{.vfo_arguments = (pick & 0x80) != 0};
  std::string out;
  host::rigctld::Session session(rig, "fuzz", [&out](std::string_view b) { out += b; }, mode);
  int64_t now = 0;
  size_t start = 0;
  while (start < input.size()) {
    size_t end = input.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view line = input.substr(start, end - start);
    start = end + 1;
    if (line.size() > 1024) continue;
    for (const auto& c : host::rigctld::ParseLine(line))
      if (c.name.size() > 64 && c.error != host::rigctld::Status::Ok) std::abort();
    out.clear();
    session.FeedLine(line, now);
    for (int i = 0; i < 64 && !session.Idle(); ++i) {
      rig.RunAll();
      session.Resume(now);
      now += host::rigctld::Session::kSelectionHold;
      session.Service(now);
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
  // Nothing is ever learnt about a switch: a real rig's stay stated or unknown.
  if (pick % 3 != 0 && s.known.lock == rigsim::Knowledge::Known) std::abort();
  return 0;
}
