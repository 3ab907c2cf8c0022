// The console's features behind the main menu, and its start.
#pragma once

#include "console/console_state.h"

namespace console {

// The whole program: start sequence, instruction wait, main loop, Quit.
// Ends through pc::Dos::Exit (ProgramExit).
void RunConsole(ConsoleState& state);

void EnterFrequency(ConsoleState& state);      // menu item 8
void StepMemories(ConsoleState& state);        // menu item 14
void LoadHelp(ConsoleState& state);            // at start
void ShowHelp(ConsoleState& state);            // menu item 15
void LoadMemories(ConsoleState& state);        // menu item 13
void ScanFrequencyList(ConsoleState& state);   // menu item 12

// The help file LoadHelp reads from the current directory.
inline constexpr char kHelpFile[] = "FTHELP.TXT";

}  // namespace console
