// The terminal's window title while the program runs, as xterm and the
// terminals that follow it take one: the title they had is pushed on their
// title stack (CSI 22;0 t), the program's set (OSC 2), and the old one
// popped back at the end (CSI 23;0 t). A terminal without a title stack
// ignores the push and the pop and keeps the program's title after it.
//
// Only a terminal whose terminfo entry says it has a title gets one: the
// extended flag XT (xterm's title and other OSC sequences) or a status
// line (tsl). Elsewhere, the Linux console among them, an OSC sequence
// would be shown as text.
#pragma once

#include <string>
#include <string_view>

namespace host {

inline constexpr char kTitlePush[] = "\x1b[22;0t";
inline constexpr char kTitlePop[] = "\x1b[23;0t";

// The push and the OSC 2 that sets `title`. Control characters (C0, DEL
// and C1, which could end the sequence or start another) become blanks.
std::string TitleSequence(std::string_view title);

}  // namespace host
