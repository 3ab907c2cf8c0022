// EditField: a one-line entry field over a picture, with exit keys.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "screen/primitives.h"

namespace screen {

// Edits `text` in place; returns the exit-key table index of the key that
// ended the entry. Row and column are 1-based.
int EditField(pc::Machine& m, std::string_view allowed, std::string& text,
              std::string_view picture, int row, int column, uint8_t attribute, ScreenPage page,
              int exit_key_count);

}  // namespace screen
