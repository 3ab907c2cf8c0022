// The console shares the rig with other programs served beside it. The line
// to the rig tracks what they change, and the console takes it in: a
// frequency another program set becomes the working frequency before the
// next key is handled, so the next tuning step goes on from where the rig
// is rather than from where the console last put it.
//
// Only a change that is the newest thing the rig will hold is followed. A
// frequency the console has sent and that has not yet gone out (in its own
// driver, or waiting on the line behind the quiet time) will overwrite the
// program's change on the rig, so the screen keeps the console's.
#pragma once

#include "console/console_state.h"
#include "pc/host_interface.h"

namespace console {

// Takes the rig's operating frequency as the working Frequency when another
// program changed the rig since the console last looked and that change is
// what the rig will end on. True when it did; the frequency is then waiting
// to be shown (frequency_unshown). A change that a command of the console's
// still on its way will overwrite is not taken, now or later.
bool FollowRig(ConsoleState& state);

// The console has taken in every change other programs made so far without
// taking their frequency: what the operator chose stands over them.
void AcknowledgeRig(ConsoleState& state);

// The commands sent while one of these lives belong together: no other
// program's command lands between them.
class RigCommandGroup {
 public:
  explicit RigCommandGroup(ConsoleState& state);
  ~RigCommandGroup();
  RigCommandGroup(const RigCommandGroup&) = delete;
  RigCommandGroup& operator=(const RigCommandGroup&) = delete;

  // The group loads memory channels and has come to `channel` (from 1) of
  // `channels`: the host shows it beside the console, whose own screen
  // has no room for it.
  void LoadProgress(int channel, int channels) const;

 private:
  pc::RigView* view_;
};

}  // namespace console
