// The FT-757GX's CAT line: its port reads 4800 baud, 8 data bits, no
// parity, 2 stop bits, and nothing else. Bytes sent in any other format come
// out as garbage on the rig. One character in that format takes 11 bit
// times, 2.29 ms; where a line's settings are not known yet (the driver has
// not set the port), its characters are taken to be the rig's.
#pragma once

#include <cstdint>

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

}  // namespace rigsim
