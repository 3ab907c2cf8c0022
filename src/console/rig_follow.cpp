#include "console/rig_follow.h"

#include <optional>

#include "pc/machine.h"
#include "pc/uart8250.h"

namespace console {

namespace {

pc::RigView* ConsoleRigView(ConsoleState& state) {
  const int port = state.link_config.port;
  if (port < 1 || port > pc::kComPorts) return nullptr;
  return state.machine.rig_view(port - 1);
}

// Every byte the console queued has left its driver: the ring is empty and
// the UART's holding register has passed its last byte on to the wire. Only
// then does the line know of all the console's commands.
bool AllHandedToLine(ConsoleState& state) {
  if (state.link.TransmitCount() != 0) return false;
  const auto lsr = static_cast<uint16_t>(state.link.port_base() + pc::Uart8250::kLsr);
  return (state.machine.In(lsr) & pc::uart::kLsrTransmitHoldingEmpty) != 0;
}

}  // namespace

bool FollowRig(ConsoleState& state) {
  pc::RigView* view = ConsoleRigView(state);
  if (view == nullptr) return false;
  if (view->OthersChangeCount() == state.others_changes_seen) return false;
  // A change the console's own commands on their way will overwrite is not
  // the rig's last word. It stays unseen: once they have gone out, the line
  // says whether the program's change still stands (it does when they did
  // not touch the frequency).
  if (!AllHandedToLine(state)) return false;
  const std::optional<uint32_t> tens_of_hz = view->FrequencyToFollow();
  if (!tens_of_hz) return false;
  state.others_changes_seen = view->OthersChangeCount();
  // The same single-precision value the operator would get by typing it.
  state.frequency = static_cast<float>(static_cast<double>(*tens_of_hz) / 100000.0);
  state.frequency_unshown = true;
  return true;
}

void AcknowledgeRig(ConsoleState& state) {
  if (pc::RigView* view = ConsoleRigView(state)) state.others_changes_seen = view->OthersChangeCount();
}

RigCommandGroup::RigCommandGroup(ConsoleState& state) : view_(ConsoleRigView(state)) {
  if (view_ != nullptr) view_->BeginGroup();
}

RigCommandGroup::~RigCommandGroup() {
  if (view_ != nullptr) view_->EndGroup();
}

void RigCommandGroup::LoadProgress(int channel, int channels) const {
  if (view_ != nullptr) view_->LoadProgress(channel, channels);
}

}  // namespace console
