#include "rigsim/cat_protocol.h"

namespace rigsim {

namespace {

// The parameter bytes: four digit pairs.
constexpr int kPairs = kOpcodeAt;

}  // namespace

RigBlock FrequencyBlock(uint32_t tens_of_hz) {
  RigBlock block{};
  // Least significant pair first: block[0] holds the 10 Hz and 100 Hz
  // digits, block[3] the hundreds and tens of megahertz.
  for (int i = 0; i < kPairs; ++i) {
    block[static_cast<size_t>(i)] = PackedBcd(tens_of_hz % 100);
    tens_of_hz /= 100;
  }
  block[kOpcodeAt] = static_cast<uint8_t>(Opcode::SetFrequency);
  return block;
}

std::optional<uint32_t> BlockFrequency(const RigBlock& block) {
  uint32_t f = 0;
  for (int i = kPairs - 1; i >= 0; --i) {
    const auto pair = BcdValue(block[static_cast<size_t>(i)]);
    if (!pair) return std::nullopt;
    f = f * 100 + *pair;
  }
  return f;
}

}  // namespace rigsim
