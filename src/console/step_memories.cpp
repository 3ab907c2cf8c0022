// Stepping the transceiver through its memory channels: the rig's up
// command, sent every three seconds while the rig is in memory mode, moves
// it on one channel at a time until the operator presses a key.
#include <string>

#include "console/command_frames.h"
#include "console/features.h"
#include "console/rig_follow.h"
#include "pc/machine.h"
#include "pc/runtime.h"
#include "screen/primitives.h"

namespace console {

namespace {

constexpr uint8_t kTextAttribute = 112;
constexpr screen::ScreenPage kShownPage = 0;
constexpr int kMessageRow = 5;
constexpr int kMessageColumn = 7;
constexpr int kStepSeconds = 3;
constexpr const char* kQuitMessage = "Press any key to quit";

}  // namespace

void StepMemories(ConsoleState& state) {
  pc::Machine& m = state.machine;
  const std::string message = kQuitMessage;
  screen::PutText(m, message, kMessageRow, kMessageColumn, kTextAttribute, kShownPage);
  {
    // The up command steps the memory channels only while the rig stays in
    // memory mode; another program's MR/VFO in between would turn every
    // later step into 500 kHz on the VFO. So the steps are one group, and
    // other programs' commands wait (or are refused) until it ends, as
    // during a memory load. The stepping itself ends only by a key.
    const RigCommandGroup stepping(state);
    // A modifier key alone ends the wait but leaves nothing to read, so the
    // stepping goes straight on; the key that ends it is used up here.
    do {
      SendCommand(state, CatOpcode::Up500k);
      pc::Pause(m, kStepSeconds);
    } while (pc::PollKey(m).empty());
  }
  screen::PutText(m, std::string(message.size(), ' '), kMessageRow, kMessageColumn,
                  kTextAttribute, kShownPage);
}

}  // namespace console
