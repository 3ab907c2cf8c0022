// --key-test: instead of the console, a screen that shows every key as the
// keyboard interrupt sees it, one numbered line each ("#3 scan=72 char=0",
// "alone" for a modifier key pressed by itself). Three Esc in a row end it.
// It shows what a terminal's keys become, and the end-to-end tests type
// real escape sequences against it.
#pragma once

namespace pc {
class Machine;
}

namespace host {

[[noreturn]] void RunKeyTest(pc::Machine& machine);

}  // namespace host
