// The help text: read once from FTHELP.TXT at start, paged through in the
// text viewer on demand.
#include <string>

#include "console/features.h"
#include "console/main_screens.h"
#include "pc/machine.h"
#include "pc/text_file.h"
#include "screen/primitives.h"
#include "screen/text_viewer.h"

namespace console {

namespace {

constexpr const char* kHelpPlace = "LoadHelp FTHELP.TXT";

// The viewer centres the text by its longest line and has no room for one
// wider than the screen.
constexpr size_t kMaxHelpWidth = 80;

constexpr int kViewerTop = 1;  // 0-based: the first line on row 2
constexpr uint8_t kViewerText = 112;
constexpr uint8_t kViewerHotLetter = 127;
constexpr uint8_t kViewerBar = 126;
constexpr screen::ScreenPage kShownPage = 0;

}  // namespace

void LoadHelp(ConsoleState& state) {
  pc::StringList& lines = state.help_lines;
  pc::TextFile file(state.machine, kHelpFile, kHelpPlace);
  int count = 0;
  // The first line is read before the end is looked for: an empty file is
  // the fatal "Input past end of file". Lines past the list's last slot are
  // left in the file.
  do {
    std::string line = file.ReadLine();
    if (line.size() > kMaxHelpWidth) line.resize(kMaxHelpWidth);
    lines.Set(count, std::move(line));
    ++count;
  } while (count < lines.capacity() && !file.AtEnd());
  file.Close();
  lines.set_count(count);
}

void ShowHelp(ConsoleState& state) {
  pc::Machine& m = state.machine;
  ClearScreen(m);
  // Esc and Enter (or a line's letter) all just end the help.
  screen::TextViewer(m, state.help_lines.count(), state.help_lines, kViewerTop, kViewerText,
                     kViewerHotLetter, kViewerBar, kShownPage);
  // The whole main screen again, row 25 included; whatever features had
  // written into it goes with the help.
  screen::RestoreRect(m, 1, 1, 25, 80, kShownPage, state.main_screen_save);
}

}  // namespace console
