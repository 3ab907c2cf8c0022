// A command of the console's as the line to the rig handles it: the rig's
// five-byte block and the CR LF the console sends behind it. The framer
// cuts the console's bytes into these and the queue holds them; neither
// needs the other to know what one is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rigsim/ft757_model.h"

namespace host {

inline constexpr uint8_t kCr = 0x0D;
inline constexpr uint8_t kLf = 0x0A;
// A console command: the block and CR LF.
inline constexpr size_t kConsoleCommandBytes = rigsim::kBlockSize + 2;

// A whole command of the console's: its block and CR LF.
struct ConsoleCommand {
  std::vector<uint8_t> bytes;
  bool in_group = false;  // sent inside a group of the console's
};

}  // namespace host
