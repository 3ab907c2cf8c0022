// Frequency entry and fine tuning.
#include "console/frequency.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/command_frames.h"
#include "console/features.h"
#include "console/rig_follow.h"
#include "pc/machine.h"
#include "pc/runtime.h"
#include "screen/edit_field.h"
#include "screen/primitives.h"

namespace console {

namespace {

// The entry field over the first "14.22000 Mhz" of the frequency box.
constexpr std::string_view kEntryDigits = "0123456789.";
constexpr std::string_view kEntryDefault = "14.20000";
constexpr std::string_view kEntryPicture = "        ";
constexpr int kEntryRow = 4;
constexpr int kEntryColumn = 7;
constexpr uint8_t kEntryAttribute = 111;
constexpr int kEntryExitKeys = 8;  // Esc, Enter, Ctrl+Enter, Tab, Shift+Tab, Up, Down, PgUp, PgDn

// Where the cursor rests while tuning, 1-based.
constexpr int kTuneCursorRow = 4;
constexpr int kTuneCursorColumn = 4;

// The tuned frequency, over the second "14.22000 Mhz"; its unit stays.
constexpr int kTunedRow = 4;
constexpr int kTunedColumn = 29;
constexpr size_t kTunedWidth = 9;
constexpr uint8_t kTunedAttribute = 112;

constexpr screen::ScreenPage kShownPage = 0;

// Scan codes of the arrows as the second character of a key string.
constexpr char kUpScan = 'H';
constexpr char kDownScan = 'P';

constexpr float k10Hz = 0.00001f;
constexpr float k100Hz = 0.0001f;
constexpr float k1kHz = 0.001f;
constexpr float k5kHz = 0.005f;
constexpr float k10kHz = 0.01f;
constexpr float k100kHz = 0.1f;

// The step of a tuning key, in the order the keys are tested.
std::optional<float> StepOf(const std::string& key) {
  if (key == "B") return -k10Hz;
  if (key == "N") return k10Hz;
  if (key == "V") return -k100Hz;
  if (key.size() == 2) {
    if (key[1] == kDownScan) return -k100Hz;
    if (key[1] == kUpScan) return k100Hz;
    return std::nullopt;
  }
  if (key == "M") return k100Hz;
  if (key == "C") return -k1kHz;
  if (key == ",") return k1kHz;
  if (key == "X") return -k5kHz;
  if (key == ".") return k5kHz;
  if (key == "Z") return -k10kHz;
  if (key == "/") return k10kHz;
  if (key == "A") return -k100kHz;
  if (key == "'") return k100kHz;
  return std::nullopt;
}

// One single-precision addition, rounded to the nearest float: the steps the
// operator sees depend on it. The volatile store keeps a compiler that
// evaluates in wider precision from carrying the extra bits along.
float AddStep(float frequency, float step) {
  volatile float sum = frequency + step;
  return sum;
}

bool InRange(float frequency) {
  return !(frequency < kLowestFrequency || frequency > kHighestFrequency);
}

void SendWorkingFrequency(ConsoleState& state) {
  SendFrequency(state, ToFrequencyDigits(state.frequency));
}

void ShowTunedFrequency(ConsoleState& state) {
  std::string text = DecimalText(state.frequency);
  // Blanks behind it wipe out the end of a longer value shown before.
  text.resize(kTunedWidth, ' ');
  screen::PutText(state.machine, text, kTunedRow, kTunedColumn, kTunedAttribute, kShownPage);
  state.frequency_unshown = false;
}

// Waits for a key by polling: the rig's frames go on meanwhile. A frequency
// another program gave the rig is taken in and shown while the console
// waits, and taken in once more after the key, which may have come with it.
std::string WaitForKey(ConsoleState& state) {
  for (;;) {
    FollowRig(state);
    if (state.frequency_unshown) ShowTunedFrequency(state);
    std::string key = pc::PollKey(state.machine);
    if (!key.empty()) {
      FollowRig(state);
      return key;
    }
  }
}

}  // namespace

FrequencyStep StartTest(ConsoleState& state) {
  // The rig's frequency, when another program set one, is a frequency set.
  FollowRig(state);
  return state.frequency != 0.0f ? FrequencyStep::FineTune : FrequencyStep::Prompt;
}

FrequencyStep PromptFrequency(ConsoleState& state) {
  std::string text(kEntryDefault);
  // Every exit key ends the entry alike.
  screen::EditField(state.machine, kEntryDigits, text, kEntryPicture, kEntryRow, kEntryColumn,
                    kEntryAttribute, kShownPage, kEntryExitKeys);
  state.frequency = static_cast<float>(pc::TextToNumber(text));
  if (!InRange(state.frequency)) return FrequencyStep::StartTest;
  SendWorkingFrequency(state);
  state.machine.Sync();
  state.machine.video().SetCursorPosition(0, kTuneCursorRow - 1, kTuneCursorColumn - 1);
  return FrequencyStep::FineTune;
}

FrequencyStep FineTune(ConsoleState& state) {
  for (;;) {
    // The whole key string: so Alt+F1 and Alt+F9, whose scan codes are the
    // codes of h and p, tune like Up and Down.
    const std::string key = pc::UpperKeyString(WaitForKey(state));
    if (key == "F") return FrequencyStep::Prompt;
    if (key == "O") return FrequencyStep::Leave;
    // Any other key re-sends and re-shows the value it leaves.
    if (const std::optional<float> step = StepOf(key))
      state.frequency = AddStep(state.frequency, *step);
    // A value out of range stays in Frequency until steps bring it back.
    if (!InRange(state.frequency)) continue;
    SendWorkingFrequency(state);
    ShowTunedFrequency(state);
  }
}

void EnterFrequency(ConsoleState& state) {
  FrequencyStep step = FrequencyStep::StartTest;
  while (step != FrequencyStep::Leave) {
    switch (step) {
      case FrequencyStep::StartTest: step = StartTest(state); break;
      case FrequencyStep::Prompt: step = PromptFrequency(state); break;
      case FrequencyStep::FineTune: step = FineTune(state); break;
      case FrequencyStep::Leave: break;
    }
  }
}

}  // namespace console
