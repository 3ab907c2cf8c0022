// TextViewer: pages through a list of lines with a current-line bar and a
// status row.
#pragma once

#include <cstdint>

#include "pc/string_list.h"
#include "screen/primitives.h"

namespace screen {

// Returns 0 after Esc, otherwise the 1-based number of the chosen line.
// `top` is the 0-based screen row of the first window line.
int TextViewer(pc::Machine& m, int count, const pc::StringList& list, int top,
               uint8_t normal_attribute, uint8_t hot_letter_attribute, uint8_t bar_attribute,
               ScreenPage page);

}  // namespace screen
