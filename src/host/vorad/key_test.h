// --key-test: instead of the console, a screen that shows every key as the
// keyboard interrupt sees it, one numbered line each, with the key's name
// as a PC keyboard has it ("#3 scan=72 char=0 Up", "#4 scan=45 char=0
// Alt+X", "alone" for a modifier key pressed by itself). Three Esc in a
// row end it. It shows what a terminal's keys become, and the end-to-end
// tests type real escape sequences against it.
#pragma once

#include <string>

#include "pc/keyboard.h"

namespace pc {
class Machine;
}

namespace host {

// The key's name ("F1", "Ctrl+Home", "Alt+X", "a", "Esc"); empty for a
// code no PC key makes.
std::string KeyName(const pc::KeyStroke& stroke);

[[noreturn]] void RunKeyTest(pc::Machine& machine);

}  // namespace host
