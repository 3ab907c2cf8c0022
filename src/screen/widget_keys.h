// What the widgets share: the blocking key read and the bell.
#pragma once

#include <cstdint>

#include "pc/machine.h"

namespace screen {

// A key as the widgets take it: the character code of an ordinary key, or
// the negated scan code of an extended key, read through DOS console input
// without echo (which gives 0 and then the scan code for an extended key).
inline int ReadKeyCode(pc::Machine& m) {
  const uint8_t first = m.dos().ReadKeyNoEcho();
  if (first != 0) return first;
  return -static_cast<int>(m.dos().ReadKeyNoEcho());
}

// A refused key: code 7 through teletype output on the shown page.
inline void Bell(pc::Machine& m) { m.video().Teletype(7, 0); }

// A bar attribute on a black background would not stand out from the
// text around it, so it is turned round: halves exchanged, blink off.
inline uint8_t BarAttribute(uint8_t attribute) {
  if ((attribute & 0xF0) != 0) return attribute;
  return static_cast<uint8_t>(((attribute << 4) | (attribute >> 4)) & 0x7F);
}

}  // namespace screen
