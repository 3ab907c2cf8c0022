// BarMenu: a vertical list of items with a highlight bar and hot keys.
#pragma once

#include <cstdint>

#include "pc/string_list.h"
#include "screen/primitives.h"

namespace screen {

// Returns the 1-based number of the chosen item, or 0 after Esc. The
// position is 0-based, as the video BIOS counts.
int BarMenu(pc::Machine& m, int count, const pc::StringList& items, int top_row, int left_column,
            uint8_t normal_attribute, uint8_t hot_key_attribute, uint8_t bar_attribute,
            ScreenPage page);

}  // namespace screen
