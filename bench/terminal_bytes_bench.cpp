// Bytes written to the terminal: the console's first full screen, and one
// change of 9 cells (a frequency readout), as the renderer sends them to an
// xterm-256color terminal.
#include <array>
#include <clocale>
#include <cstdio>

#include "host/terminal/terminal_screen.h"
#include "support/pipe_sink.h"

int main() {
  std::setlocale(LC_ALL, "C.UTF-8");
  testsupport::PipeSink sink;
  if (!sink.ok()) {
    std::fprintf(stderr, "terminal_bytes_bench: no pipe\n");
    return 1;
  }
  host::TerminalScreen screen("xterm-256color", sink.in(), sink.fd(), false);
  if (!screen.ok()) {
    std::fprintf(stderr, "terminal_bytes_bench: %s\n", screen.error().c_str());
    return 1;
  }
  screen.Resize(80, 25);
  sink.Take();

  // A screen like the console's: a cyan-on-blue backdrop with framed boxes
  // of black on light grey, shadows, line drawing and text.
  std::array<uint8_t, 4000> cells{};
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c) {
      uint8_t ch = 0xB1, attr = 0x13;
      if (r >= 3 && r <= 16 && c >= 2 && c <= 45) {
        attr = 0x70;
        ch = (r == 3 || r == 16) ? 0xCD : (c == 2 || c == 45) ? 0xBA : static_cast<uint8_t>("Yaesu FT-757GX CAT console "[c % 27]);
      } else if (r == 17 && c >= 4 && c <= 47) {
        attr = 0x08;
      } else if (r >= 5 && r <= 20 && c >= 50 && c <= 69) {
        attr = (r == 5) ? 0x7E : 0x70;
        ch = static_cast<uint8_t>("1 - Split          "[(c - 50) % 19]);
      }
      cells[(r * 80 + c) * 2] = ch;
      cells[(r * 80 + c) * 2 + 1] = attr;
    }
  host::ScreenFrame frame;
  frame.cells = cells.data();
  frame.cursor = {24, 0, 0x26, 7};
  frame.change_count = 1;
  screen.Render(frame);
  const size_t full = sink.Take().size();

  const char* readout = "14.20000 ";
  for (int i = 0; i < 9; ++i) cells[(3 * 80 + 6 + i) * 2] = static_cast<uint8_t>(readout[i]);
  frame.change_count = 2;
  screen.Render(frame);
  const size_t nine = sink.Take().size();

  frame.change_count = 3;
  screen.Render(frame);
  const size_t none = sink.Take().size();

  std::printf("terminal bytes: first full screen %zu, 9-cell change %zu, unchanged %zu\n", full, nine, none);
  return 0;
}
