/*
 * Checks the five-byte blocks sent to the rig: four parameter bytes, then the opcode, with
 * frequencies counted in tens of hertz and packed two decimal digits to a byte.
 */
#include "rigsim/cat_protocol.h"

#include <gtest/gtest.h>

#include "rigsim/ft757_model.h"

namespace rigsim {
namespace {

TEST(CatProtocol, FrequencyIsPackedBcdLeastSignificantPairFirst) {
  const struct {
    uint32_t tens_of_hz;
    RigBlock block;
  } cases[] = {
      {1420000, {0x00, 0x00, 0x42, 0x01, 0x0A}},  // 14.2 MHz
      {2999999, {0x99, 0x99, 0x99, 0x02, 0x0A}},  // the top of the range
      {1407400, {0x00, 0x74, 0x40, 0x01, 0x0A}},
      {50000, {0x00, 0x00, 0x05, 0x00, 0x0A}},    // 0.5 MHz, the bottom
      {700000, {0x00, 0x00, 0x70, 0x00, 0x0A}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FrequencyBlock(c.tens_of_hz), c.block) << c.tens_of_hz;
    EXPECT_EQ(BlockFrequency(c.block), c.tens_of_hz) << c.tens_of_hz;
  }
  // And the rig reads back what was meant, across the range.
  for (uint32_t f = kLowestFrequency; f <= kHighestFrequency; f += 12'347) {
    // The step of 12,347 is no round number, so the low digits change too: 50,000, 62,347, 74,694
    // and so on.
    const auto d = DecodeBlock(FrequencyBlock(f));
    ASSERT_TRUE(d.frequency) << f;
    EXPECT_EQ(*d.frequency, f);
  }
}

TEST(CatProtocol, ANibbleThatIsNotADigitIsNoFrequency) {
  // The bad digit is tried as a low nibble, as a high nibble and as both nibbles of a byte.
  for (const RigBlock& block : {RigBlock{0x0A, 0x00, 0x42, 0x01, 0x0A}, RigBlock{0x00, 0x00, 0xA2, 0x01, 0x0A},
                                RigBlock{0x00, 0x00, 0x42, 0xFF, 0x0A}})
    EXPECT_FALSE(BlockFrequency(block)) << static_cast<int>(block[0]);
}

TEST(CatProtocol, ACommandsParameterBytesAreZero) {
  EXPECT_EQ(CommandBlock(Opcode::VfoAB), (RigBlock{0, 0, 0, 0, 0x05}));
  EXPECT_EQ(CommandBlock(Opcode::SwapVfoMemory), (RigBlock{0, 0, 0, 0, 0x0B}));
}

}  // namespace
}  // namespace rigsim
