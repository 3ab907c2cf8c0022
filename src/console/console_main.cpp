// The console from start to end: the start sequence, the main menu and its
// dispatch, and Quit.
#include <cstdint>

#include "console/command_frames.h"
#include "console/features.h"
#include "console/main_screens.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "screen/bar_menu.h"
#include "screen/primitives.h"
#include "seriallink/serial_link.h"

namespace console {

namespace {

constexpr screen::ScreenPage kShownPage = 0;
constexpr screen::ScreenPage kHiddenPage = 1;

// The menu's first item stands on row 6, column 51 (the bar menu counts
// from 0).
constexpr int kMenuTopRow = 5;
constexpr int kMenuLeftColumn = 50;
constexpr uint8_t kMenuText = 112;
constexpr uint8_t kMenuHotKey = 127;
constexpr uint8_t kMenuBar = 126;

// What each main-menu item does. The numbers are the menu's results.
enum class MenuChoice {
  None = 0,  // Esc
  Split = 1,
  MrVfo = 2,
  VfoToMemory = 3,
  DialLock = 4,
  Up500k = 5,
  Down500k = 6,
  Clarifier = 7,
  Frequency = 8,
  SwapVfoMemory = 9,
  MemoryToVfo = 10,
  VfoAB = 11,
  Scan = 12,
  LoadMemories = 13,
  StepMemories = 14,
  Help = 15,
  Quit = 16,
};

// A fresh start: the working frequency, the screen buffers and the lists
// empty. The saves' unused tails must be zero: the instruction screen's
// 25th row is drawn from one.
void CreateStorage(ConsoleState& state) {
  state.frequency = 0.0f;
  state.main_menu = pc::StringList(17);
  state.main_screen_save = screen::ScreenSave(2001);
  state.instruction_screen_save = screen::ScreenSave(2001);
  state.window_save_1 = screen::ScreenSave(301);
  state.window_save_2 = screen::ScreenSave(301);
  state.scan_names = pc::StringList(101);
  state.channel_lines = pc::StringList(101);
  state.help_lines = pc::StringList(451);
  state.bcd_table = BcdTable{};
}

[[noreturn]] void Quit(ConsoleState& state) {
  ClearScreen(state.machine);
  // The link is given back by the exit hook its set-up left, once.
  state.machine.dos().Exit(0);
}

void RunMainLoop(ConsoleState& state) {
  for (;;) {
    const int result = screen::BarMenu(state.machine, kMainMenuItems, state.main_menu,
                                       kMenuTopRow, kMenuLeftColumn, kMenuText, kMenuHotKey,
                                       kMenuBar, kShownPage);
    switch (static_cast<MenuChoice>(result)) {
      case MenuChoice::Split: SendCommand(state, CatOpcode::Split); break;
      case MenuChoice::MrVfo: SendCommand(state, CatOpcode::MrVfo); break;
      case MenuChoice::VfoToMemory: SendCommand(state, CatOpcode::VfoToMemory); break;
      case MenuChoice::DialLock: SendCommand(state, CatOpcode::DialLock); break;
      case MenuChoice::Up500k: SendCommand(state, CatOpcode::Up500k); break;
      case MenuChoice::Down500k: SendCommand(state, CatOpcode::Down500k); break;
      case MenuChoice::Clarifier: SendCommand(state, CatOpcode::Clarifier); break;
      case MenuChoice::Frequency: EnterFrequency(state); break;
      case MenuChoice::SwapVfoMemory: SendCommand(state, CatOpcode::SwapVfoMemory); break;
      case MenuChoice::MemoryToVfo: SendCommand(state, CatOpcode::MemoryToVfo); break;
      case MenuChoice::VfoAB: SendCommand(state, CatOpcode::VfoAB); break;
      case MenuChoice::Scan: ScanFrequencyList(state); break;
      case MenuChoice::LoadMemories: LoadMemories(state); break;
      case MenuChoice::StepMemories: StepMemories(state); break;
      case MenuChoice::Help: ShowHelp(state); break;
      case MenuChoice::Quit: Quit(state);
      case MenuChoice::None: break;
    }
  }
}

}  // namespace

void RunConsole(ConsoleState& state) {
  pc::Machine& m = state.machine;
  // The operator sees this blank screen until the instructions, or the
  // link's message when there is no port.
  ClearScreen(m);
  CreateStorage(state);
  FillMainMenu(state.main_menu);

  // Both screens are built out of sight on page 1 and kept in their saves.
  state.drawing_page = kHiddenPage;
  DrawMainScreen(state);
  screen::SaveRect(m, 1, 1, 25, 80, kHiddenPage, state.main_screen_save);
  DrawInstructionScreen(state);
  screen::SaveRect(m, 1, 1, 24, 80, kHiddenPage, state.instruction_screen_save);
  state.drawing_page = kShownPage;

  state.frequency = 0.0f;
  seriallink::LinkSetUp(m, state.link, state.link_config);
  BuildBcdTable(state.bcd_table);
  LoadHelp(state);

  // Rows 1-25 from a save of 24 rows: row 25 comes from the save's zero
  // tail and stays black until the help first puts the whole main screen
  // back.
  screen::RestoreRect(m, 1, 1, 25, 80, kShownPage, state.instruction_screen_save);
  WaitForInstructions(m);
  screen::RestoreRect(m, 1, 1, 24, 80, kShownPage, state.main_screen_save);

  RunMainLoop(state);
}

}  // namespace console
