// Loading the transceiver's memory channels from a channel file.
//
// The rig has no command that writes a memory channel directly, so each
// channel is stored the way an operator would do it on the front panel, with
// the rig in VFO mode: tune the VFO, VFO to memory, MR/VFO into memory mode,
// up one channel, MR/VFO back to the VFO. Successive channel lines thus land
// in successive memory channels, starting from the one selected on the rig.
#include <algorithm>

#include "console/channel_files.h"
#include "console/command_frames.h"
#include "console/features.h"
#include "console/rig_follow.h"
#include "pc/machine.h"
#include "pc/runtime.h"
#include "pc/text_file.h"
#include "screen/bar_menu.h"
#include "screen/primitives.h"

namespace console {

namespace {

constexpr uint8_t kTextAttribute = 112;   // black on light grey
constexpr uint8_t kFrameAttribute = 117;
constexpr uint8_t kHotKeyAttribute = 127;
constexpr uint8_t kBarAttribute = 126;
constexpr int kFrameStyle = 3;
constexpr screen::ScreenPage kShownPage = 0;

// The file menu: its frame's top row and left column, one row per name
// below the top edge, twelve columns inside.
constexpr int kMenuTop = 10;
constexpr int kMenuLeft = 8;
constexpr int kMenuRight = 21;
// The menu grows downwards from row 10; with the bottom edge on row 25 it
// has room for 14 names.
constexpr int kMenuMaxNames = 25 - kMenuTop - 1;

// Rows 4 and 5 show the channel being stored.
constexpr int kFrequencyRow = 4;
constexpr int kDescriptionRow = 5;
constexpr int kChannelColumn = 7;
constexpr int kChannelSaveRight = 21;
constexpr int kDescriptionErase = 36;

void ProgramChannel(ConsoleState& state, const std::string& line) {
  pc::Machine& m = state.machine;
  const bool tuned = SendFrequency(state, FrequencyDigits(line));
  screen::PutText(m, FrequencyText(line), kFrequencyRow, kChannelColumn, kTextAttribute,
                  kShownPage);
  screen::PutText(m, Description(line), kDescriptionRow, kChannelColumn, kTextAttribute,
                  kShownPage);
  // A line whose frequency could not be sent (a damaged "-1-1-1-1") would
  // store whatever the VFO holds over the memory. Its channel keeps what it
  // had; the steps to the next channel, and the pauses, are as for any
  // line, so the lines after it still land in their own channels.
  if (tuned) {
    SendCommandAfterPause(state, CatOpcode::VfoToMemory);
  } else {
    pc::Pause(m, 1);
  }
  SendCommandAfterPause(state, CatOpcode::MrVfo);
  SendCommandAfterPause(state, CatOpcode::Up500k);
  SendCommandAfterPause(state, CatOpcode::MrVfo);
  pc::Pause(m, 1);
  screen::PutText(m, std::string(kDescriptionErase, ' '), kDescriptionRow, kChannelColumn,
                  kTextAttribute, kShownPage);
}

int CountChannelLines(pc::Machine& m, const std::string& name, const std::string& place) {
  pc::TextFile file(m, name, place);
  int count = 0;
  while (!file.AtEnd()) count += IsChannelLine(file.ReadLine()) ? 1 : 0;
  file.Close();
  return count;
}

}  // namespace

void LoadMemories(ConsoleState& state) {
  pc::Machine& m = state.machine;
  const std::string place = "LoadMemories";

  const ScratchFileScope scratch(m);
  pc::StringList names(101);
  const int found = ListChannelFiles(m, "DIR *.MEM > DIRFILE", "MEM", names);
  if (found == kListingFailed) return;
  // With nothing to choose there is no menu to offer.
  if (found == 0) {
    DeleteDirFile(m, place);
    return;
  }
  // Names beyond what fits on the screen are not offered.
  const int count = std::min(found, kMenuMaxNames);

  const int menu_bottom = kMenuTop + count + 1;
  screen::SaveRect(m, kMenuTop, kMenuLeft, menu_bottom, kMenuRight, kShownPage,
                   state.window_save_1);
  screen::DrawFrame(m, kMenuTop, kMenuLeft, menu_bottom, kMenuRight, kFrameStyle,
                    kFrameAttribute, kShownPage);
  // The bar menu counts from 0: its first entry stands inside the frame.
  const int choice = screen::BarMenu(m, count, names, kMenuTop, kMenuLeft, kTextAttribute,
                                     kHotKeyAttribute, kBarAttribute, kShownPage);
  screen::RestoreRect(m, kMenuTop, kMenuLeft, menu_bottom, kMenuRight, kShownPage,
                      state.window_save_1);
  if (choice == 0) {
    DeleteDirFile(m, place);
    return;
  }

  screen::SaveRect(m, kFrequencyRow, kChannelColumn, kDescriptionRow, kChannelSaveRight,
                   kShownPage, state.window_save_2);
  const std::string& chosen = names[choice - 1];
  // How many channels the file holds, so that the host can show how far the
  // load has got; the console's own screen stays as it is.
  const int channels = CountChannelLines(m, chosen, place + " " + chosen);
  pc::TextFile file(m, chosen, place + " " + chosen);
  {
    // Each channel is stored relative to the rig's VFO mode and selected
    // channel, which another program's command in between would change.
    const RigCommandGroup load(state);
    int channel = 0;
    while (!file.AtEnd()) {
      const std::string line = file.ReadLine();
      if (!IsChannelLine(line)) continue;
      load.LoadProgress(++channel, channels);
      ProgramChannel(state, line);
    }
  }
  file.Close();
  screen::RestoreRect(m, kFrequencyRow, kChannelColumn, kDescriptionRow, kChannelSaveRight,
                      kShownPage, state.window_save_2);
  DeleteDirFile(m, place);
}

}  // namespace console
