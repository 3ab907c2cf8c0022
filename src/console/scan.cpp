// The frequency-list scan: the operator picks a scan list (a Y757 file) and
// the rig is tuned to each of its channels in turn, two seconds each, round
// and round, until the operator pauses it, steps through it by hand and
// takes a channel as the working frequency.
#include <string>

#include "console/channel_files.h"
#include "console/command_frames.h"
#include "console/features.h"
#include "console/rig_follow.h"
#include "pc/machine.h"
#include "pc/runtime.h"
#include "pc/text_file.h"
#include "screen/pick_list.h"
#include "screen/primitives.h"

namespace console {

namespace {

// The pick list's window for the scan lists.
constexpr int kListMode = 4;  // texts handed over as length and characters
constexpr int kWindowHandle = 1;
constexpr int kWindowLeft = 15;
constexpr int kWindowTop = 6;
constexpr int kWindowRight = 65;
constexpr int kWindowBottom = 16;
constexpr int kFrameStyle = 7;
constexpr uint8_t kFrameAttribute = 18;
constexpr uint8_t kEntryAttribute = 23;
constexpr uint8_t kScrollBarAttribute = 23;
constexpr int kColumnWidth = 15;
constexpr int kFirstEntry = 0;
constexpr int kWindowCells = 2001;  // more than the window's 51 x 11 cells
constexpr const char* kTitle = "Scanning";

constexpr uint8_t kTextAttribute = 112;
constexpr screen::ScreenPage kShownPage = 0;
constexpr int kFrequencyRow = 4;
constexpr int kDescriptionRow = 5;
constexpr int kChannelColumn = 7;
constexpr int kDescriptionErase = 38;
constexpr int kHoldSeconds = 2;

const std::string kSpace = " ";
const std::string kEnter = "\r";
const std::string kDownKey = std::string{'\0', 80};
const std::string kUpKey = std::string{'\0', 72};

std::string WaitForKey(pc::Machine& m) {
  std::string key;
  while (key.empty()) key = pc::PollKey(m);
  return key;
}

class Scan {
 public:
  Scan(ConsoleState& state, int channels) : state_(state), m_(state.machine), n_(channels) {}

  // Runs the scan until the operator takes a channel; returns its line.
  const std::string& Run() {
    for (;;) {
      // Scanning: any key pauses, and is used up doing so.
      do {
        ShowChannel(i_);
        Forward();
      } while (pc::PollKey(m_).empty());

      // Paused: both arrows show the channel at the index first and move the
      // index afterwards.
      for (;;) {
        const std::string key = WaitForKey(m_);
        if (key == kSpace) break;
        if (key == kEnter) return current_;
        if (key == kDownKey) {
          ShowChannel(i_);
          Back();
        } else if (key == kUpKey) {
          ShowChannel(i_);
          Forward();
        }
      }
    }
  }

 private:
  void Forward() { i_ = i_ + 1 == n_ ? 0 : i_ + 1; }
  void Back() { i_ = (i_ == 0 ? n_ : i_) - 1; }

  void ShowChannel(int at) {
    screen::PutText(m_, std::string(kDescriptionErase, ' '), kDescriptionRow, kChannelColumn,
                    kTextAttribute, kShownPage);
    current_ = state_.channel_lines[at];
    SendFrequency(state_, FrequencyDigits(current_));
    screen::PutText(m_, FrequencyText(current_), kFrequencyRow, kChannelColumn, kTextAttribute,
                    kShownPage);
    screen::PutText(m_, Description(current_), kDescriptionRow, kChannelColumn, kTextAttribute,
                    kShownPage);
    // A key ends the hold early and stays for the look that follows.
    pc::Pause(m_, kHoldSeconds);
  }

  ConsoleState& state_;
  pc::Machine& m_;
  const int n_;
  int i_ = 0;
  std::string current_;
};

}  // namespace

void ScanFrequencyList(ConsoleState& state) {
  pc::Machine& m = state.machine;
  screen::ListWindowTable& windows = state.list_windows;
  const std::string place = "ScanFrequencyList";

  screen::ScreenSave under_window(kWindowCells);
  int status = 0;
  windows.ListWindowSetUp(kListMode, &status);
  windows.HideMousePointer();
  const ScratchFileScope scratch(m);
  const int count = ListChannelFiles(m, "DIR Y757*.* > DIRFILE", "Y757", state.scan_names);
  if (count == kListingFailed) return;

  int handle = kWindowHandle;
  windows.OpenListWindow(kWindowLeft, kWindowTop, kWindowRight, kWindowBottom, kFrameStyle,
                         kFrameAttribute, kTitle, under_window, &handle);
  windows.SetListWindowAttribute(kWindowHandle, kEntryAttribute);
  int index = kFirstEntry;
  int picked = 0;
  int chosen = 0;
  windows.PickFromListWindow(&handle, &index, kColumnWidth, count, kScrollBarAttribute,
                             state.scan_names, &picked, &chosen);
  windows.CloseListWindow(kWindowHandle);
  if (picked == 0) {
    DeleteDirFile(m, place);
    return;
  }

  const std::string& name = state.scan_names[chosen];
  pc::TextFile file(m, name, place + " " + name);
  int n = 0;
  while (!file.AtEnd()) {
    const std::string line = file.ReadLine();
    // Channels beyond the list's slots are not kept.
    if (IsChannelLine(line) && n < state.channel_lines.capacity()) state.channel_lines.Set(n++, line);
  }
  file.Close();
  state.channel_lines.set_count(n);
  // A list without channels has nothing to scan.
  if (n == 0) {
    DeleteDirFile(m, place);
    return;
  }

  const std::string taken = Scan(state, n).Run();
  // The channel taken is the operator's choice: it stands over whatever
  // another program gave the rig while the scan was paused.
  AcknowledgeRig(state);
  state.frequency = static_cast<float>(pc::TextToNumber(FrequencyText(taken)));
  state.frequency_unshown = false;
  // Row 4 keeps the frequency taken; only the description goes.
  screen::PutText(m, std::string(kDescriptionErase, ' '), kDescriptionRow, kChannelColumn,
                  kTextAttribute, kShownPage);
  DeleteDirFile(m, place);
}

}  // namespace console
