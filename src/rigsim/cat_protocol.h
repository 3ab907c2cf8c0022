// What the FT-757GX reads on its CAT port, written once for everything that
// speaks to it or stands in for it: the simulator, the line to the rig, the
// rigctld server, vorad-rigsim and the tests.
//
// The rig reads blocks of five bytes: four parameter bytes, then the
// opcode. It never answers. Every opcode but 0A (set frequency) ignores its
// parameter bytes; 0A carries the frequency in units of 10 Hz as four
// packed-BCD pairs, least significant pair first, so 14.20000 MHz
// (1420000) is 00 00 42 01 0A.
//
// The line: the rig's port reads 4800 baud, 8 data bits, no parity, 2 stop
// bits, and nothing else. Bytes sent in any other format come out as
// garbage on the rig. One character in that format takes 11 bit times,
// 2.29 ms; where a line's settings are not known yet (the driver has not
// set the port), its characters are taken to be the rig's.
//
// The console keeps its own table of these opcodes (console::CatOpcode):
// that is the program's own view of the rig, and it stays the program's.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "pc/line_settings.h"

namespace rigsim {

// 115200 / 24 = 4800 baud.
inline constexpr uint16_t kCatDivisor = 24;

// The rig's format. Its register value (lcr) is left 0, as for a line set
// from a tty's termios: ask RigCanRead(), not ==, whether a line is the rig's.
inline constexpr pc::LineSettings kCatLine = {.divisor = kCatDivisor, .data_bits = 8, .parity = 'N', .stop_bits = 2};

// One character on the rig's line, in ns.
inline constexpr int64_t kCatCharacterTime = kCatLine.CharacterTime();

// True for the only format the rig reads.
constexpr bool RigCanRead(const pc::LineSettings& s) {
  return s.divisor == kCatDivisor && s.data_bits == 8 && s.parity == 'N' && s.stop_bits == 2;
}

inline constexpr int kBlockSize = 5;
// Where the opcode sits in a block; the parameter bytes come before it.
inline constexpr int kOpcodeAt = kBlockSize - 1;
using RigBlock = std::array<uint8_t, kBlockSize>;

enum class Opcode : uint8_t {
  Split = 0x01,          // split on/off
  MrVfo = 0x02,          // memory-recall and VFO mode exchanged
  VfoToMemory = 0x03,    // the VFO written into the selected channel
  DialLock = 0x04,       // dial lock on/off
  VfoAB = 0x05,          // the other VFO made active
  MemoryToVfo = 0x06,    // the selected channel copied into the VFO
  Up500k = 0x07,         // 500 kHz up, or the next channel in memory mode
  Down500k = 0x08,       // 500 kHz down, or the previous channel
  Clarifier = 0x09,      // clarifier on/off
  SetFrequency = 0x0A,   // the frequency in the parameter bytes
  SwapVfoMemory = 0x0B,  // the VFO and the selected channel exchanged
};

// The frequencies the rig tunes to, in units of 10 Hz: a set-frequency
// block outside them is ignored.
inline constexpr uint32_t kLowestFrequency = 50'000;      // 0.5 MHz
inline constexpr uint32_t kHighestFrequency = 2'999'999;  // 29.99999 MHz

// A packed-BCD byte: the tens digit in the high nibble, the units digit in
// the low one. `value` from 0 to 99.
constexpr uint8_t PackedBcd(uint32_t value) { return static_cast<uint8_t>((value / 10) << 4 | (value % 10)); }
// A packed-BCD byte's value, or nothing when a nibble is not a digit.
constexpr std::optional<uint32_t> BcdValue(uint8_t byte) {
  const uint32_t tens = byte >> 4;
  const uint32_t units = byte & 0x0Fu;
  if (tens > 9 || units > 9) return std::nullopt;
  return tens * 10 + units;
}

// A command whose parameter bytes are not looked at: they go as zeros.
constexpr RigBlock CommandBlock(Opcode opcode) { return {0, 0, 0, 0, static_cast<uint8_t>(opcode)}; }

// The 0A block for a frequency in 10 Hz units (at most eight digits).
RigBlock FrequencyBlock(uint32_t tens_of_hz);

// The frequency the parameter bytes of a 0A block carry, in 10 Hz units,
// whatever its opcode byte; nothing when a byte is not packed BCD. The
// range is not checked: that is the rig's business.
std::optional<uint32_t> BlockFrequency(const RigBlock& block);

}  // namespace rigsim
