// The simulated rig's receiver against any byte stream at any timing: the
// state stays one the rig can hold, the held block stays short of a block,
// and every event and panel line is well formed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "rigsim/ft757_model.h"

namespace {

bool InRange(uint32_t f) { return f >= rigsim::kLowestFrequency && f <= rigsim::kHighestFrequency; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rigsim::Ft757Model rig;
  size_t events = 0;
  rig.SetEventHandler([&events](const rigsim::Event& e) {
    ++events;
    if (e.words.empty() || e.bytes.size() > rigsim::kBlockSize) std::abort();
  });
  if (size > 0) rig.SetBlockTimeout((data[0] + 1) * 1'000'000LL);
  int64_t t = 0;
  // Pairs: a gap in milliseconds, then the byte.
  for (size_t i = 1; i + 1 < size; i += 2) {
    t += data[i] * 1'000'000LL;
    rig.Feed(data[i + 1], t);
    const rigsim::RigState& s = rig.state();
    if (s.channel < 0 || s.channel >= rigsim::kMemoryChannels) std::abort();
    if (rig.partial().size() >= rigsim::kBlockSize) std::abort();
    if (!InRange(s.vfo[0]) || !InRange(s.vfo[1])) std::abort();
    for (uint32_t m : s.memory)
      if (!InRange(m)) std::abort();
  }
  rig.AdvanceTo(t + 1'000'000'000LL);
  if (!rig.partial().empty()) std::abort();
  for (const auto& line : rig.PanelLines(30))
    if (line.size() > 30) std::abort();
  return 0;
}
