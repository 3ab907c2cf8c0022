// What the widgets share: the blocking key read and the bell.
#pragma once

#include <cstdint>

#include "pc/dos.h"
#include "pc/machine.h"

namespace screen {

// The key codes the widgets act on: characters as they are, extended keys
// as their negated scan codes.
namespace keycode {
inline constexpr int kEsc = 27;
inline constexpr int kEnter = 13;
inline constexpr int kBackspace = 8;
inline constexpr int kCtrlBackspace = 127;
inline constexpr int kUp = -72;
inline constexpr int kDown = -80;
inline constexpr int kLeft = -75;
inline constexpr int kRight = -77;
inline constexpr int kHome = -71;
inline constexpr int kEnd = -79;
inline constexpr int kPgUp = -73;
inline constexpr int kPgDn = -81;
inline constexpr int kIns = -82;
inline constexpr int kDel = -83;
inline constexpr int kCtrlHome = -119;
inline constexpr int kCtrlEnd = -117;
}  // namespace keycode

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
