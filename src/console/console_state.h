// The console's program-wide state, created at start and kept to the end.
#pragma once

#include <array>
#include <cstdint>

#include "pc/string_list.h"
#include "screen/pick_list.h"
#include "screen/primitives.h"
#include "seriallink/serial_link.h"

namespace pc {
class Machine;
}

namespace console {

using BcdTable = std::array<uint8_t, 100>;

struct ConsoleState {
  explicit ConsoleState(pc::Machine& m) : machine(m), link(m) {}

  pc::Machine& machine;
  seriallink::SerialLink link;
  seriallink::LinkConfig link_config;

  float frequency = 0.0f;              // the working Frequency, MHz
  // Changes other programs made to the rig, as far as the console has
  // taken them in, and whether the frequency it took is not yet on screen.
  uint64_t others_changes_seen = 0;
  bool frequency_unshown = false;
  screen::ScreenPage drawing_page = 1;

  pc::StringList main_menu{17};
  screen::ScreenSave main_screen_save{2001};
  screen::ScreenSave instruction_screen_save{2001};
  screen::ScreenSave window_save_1{301};
  screen::ScreenSave window_save_2{301};
  pc::StringList scan_names{101};
  pc::StringList channel_lines{101};
  pc::StringList help_lines{451};
  // The pick list's window table, the one widget state kept between calls.
  screen::ListWindowTable list_windows{machine};

  BcdTable bcd_table{};
};

}  // namespace console
