#include "console/rig_follow.h"

#include <optional>

#include "pc/machine.h"

namespace console {

namespace {

pc::RigView* ConsoleRigView(ConsoleState& state) {
  const int port = state.link_config.port;
  if (port < 1 || port > pc::kComPorts) return nullptr;
  return state.machine.rig_view(port - 1);
}

}  // namespace

bool FollowRig(ConsoleState& state) {
  pc::RigView* view = ConsoleRigView(state);
  if (view == nullptr) return false;
  const uint64_t changes = view->OthersChangeCount();
  if (changes == state.others_changes_seen) return false;
  state.others_changes_seen = changes;
  const std::optional<uint32_t> tens_of_hz = view->OperatingFrequency();
  if (!tens_of_hz) return false;
  // The same single-precision value the operator would get by typing it.
  state.frequency = static_cast<float>(static_cast<double>(*tens_of_hz) / 100000.0);
  state.frequency_unshown = true;
  return true;
}

RigCommandGroup::RigCommandGroup(ConsoleState& state) : view_(ConsoleRigView(state)) {
  if (view_ != nullptr) view_->BeginGroup();
}

RigCommandGroup::~RigCommandGroup() {
  if (view_ != nullptr) view_->EndGroup();
}

}  // namespace console
