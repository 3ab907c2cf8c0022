// The panel beside the console's screen: what each COM port's line has to
// show of its rig (the simulator's state, or the rig as vorad told it),
// one block after another with a blank line between. The terminal asks
// for it before it draws; it is composed again only when a line's panel
// changed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/ports/com_backend.h"
#include "pc/machine.h"

namespace host {

class PanelComposer {
 public:
  // The ports by COM index; null entries show nothing.
  explicit PanelComposer(std::array<const ComBackend*, pc::kComPorts> ports) : ports_(ports) {}

  // The lines for at most `rows` rows (0: no limit) when they changed since
  // the last call (the first call always gives them); nullopt otherwise.
  std::optional<std::vector<std::string>> Compose(int rows);

 private:
  std::array<const ComBackend*, pc::kComPorts> ports_;
  std::array<uint64_t, pc::kComPorts> versions_{};
  bool known_ = false;
};

}  // namespace host
