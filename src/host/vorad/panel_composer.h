// The panel beside the console's screen: what each COM port's line has to
// show of its rig (the simulator's state, or the rig as vorad told it),
// one block after another with a blank line between, and last, when other
// programs are served, the address they reach vorad at and how many are
// connected. The terminal asks for it before it draws; it is composed
// again only when something it shows changed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/devices/com_backend.h"
#include "host/rigctld/rigctld_server.h"
#include "pc/machine.h"

namespace host {

class PanelComposer {
 public:
  // The ports by COM index; null entries show nothing. `server` may be null.
  explicit PanelComposer(std::array<const ComBackend*, pc::kComPorts> ports, const RigctldServer* server = nullptr)
      : ports_(ports), server_(server) {}

  // The lines for at most `rows` rows (0: no limit) when they changed since
  // the last call (the first call always gives them); nullopt otherwise.
  std::optional<std::vector<std::string>> Compose(int rows);

 private:
  std::vector<std::string> ServerLines() const;

  std::array<const ComBackend*, pc::kComPorts> ports_;
  const RigctldServer* server_;
  std::array<uint64_t, pc::kComPorts> versions_{};
  size_t clients_ = 0;
  uint64_t not_allowed_ = 0;
  int rows_ = 0;
  bool known_ = false;
};

}  // namespace host
