// Code page 437, the PC's character set, and its Unicode forms.
//
// The table is the one a PC's character generator draws: codes 1-31 are the
// glyphs (faces, card suits, arrows, triangles) the display shows for them in
// video memory, not control characters; code 0 shows as a blank and 127 as a
// small house.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace host {

// The Unicode character a PC display shows for each code.
extern const std::array<char32_t, 256> kCp437Unicode;

// The code whose glyph is this Unicode character, if code page 437 has it.
// Codes 1-31 and 127 are not returned: typed text never means the glyphs.
std::optional<uint8_t> UnicodeToCp437(char32_t c);

// Appends the UTF-8 form of `c`.
void AppendUtf8(std::string* out, char32_t c);

}  // namespace host
