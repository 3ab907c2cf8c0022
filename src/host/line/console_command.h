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

// What a command of the console's belongs to: the group it was sent in
// (numbered from 1; 0: none) and, in a memory load, the channel it stores
// (from 1; 0: none).
struct CommandTag {
  uint64_t group = 0;
  int load_channel = 0;
};

// A whole command of the console's: its block and CR LF.
struct ConsoleCommand {
  std::vector<uint8_t> bytes;
  CommandTag tag;
  bool in_group() const { return tag.group != 0; }
};

}  // namespace host
