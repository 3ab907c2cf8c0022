// The console's two full screens (the main screen and the instruction
// screen), the main-menu texts, the screen clear and the wait on the
// instructions. The screens are drawn on whatever page the console is drawing
// on; at start that is the hidden page 1.
#pragma once

#include "console/console_state.h"

namespace pc {
class Machine;
}

namespace console {

inline constexpr int kMainMenuItems = 16;

// The main-menu texts, 18 characters each, into slots 0-15 (count 16).
void FillMainMenu(pc::StringList& menu);

// Rows 1-24 of the displayed page become blanks in light grey on black and
// the cursor goes to row 1, column 1. Row 25 is left alone.
void ClearScreen(pc::Machine& m);

// Draw on state.drawing_page; neither clears the page first.
void DrawMainScreen(ConsoleState& state);
void DrawInstructionScreen(ConsoleState& state);

// Keeps the instructions up until Page Down (or Alt+F10) or until 15 seconds
// have passed, midnight included.
void WaitForInstructions(pc::Machine& m);

}  // namespace console
