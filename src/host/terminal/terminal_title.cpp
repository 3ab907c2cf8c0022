/*
 * Wraps a title between the push and OSC 2 opening and the closing ST, copying it byte by byte
 * with control characters blanked.
 */
#include "host/terminal/terminal_title.h"

namespace host {

std::string TitleSequence(std::string_view title) {
  std::string text = std::string(kTitlePush) + "\x1b]2;";
  for (size_t i = 0; i < title.size(); ++i) {
    const auto c = static_cast<unsigned char>(title[i]);
    // C1 controls as UTF-8: C2 80 to C2 9F.
    if (c == 0xC2 && i + 1 < title.size()) {
      const auto next = static_cast<unsigned char>(title[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        text += ' ';
        // Both bytes are consumed, so C2 9B becomes one blank, not two.
        ++i;
        continue;
      }
    }
    text += (c < 0x20 || c == 0x7F) ? ' ' : title[i];
  }
  text += "\x1b\\";
  return text;
}

}  // namespace host
