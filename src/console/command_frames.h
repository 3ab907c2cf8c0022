// Command frames for the FT-757GX's CAT port: four parameter bytes and an
// opcode, with CR LF added by the send-line operation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/console_state.h"

namespace console {

// The rig's command codes as the console knows them. They are kept here on
// purpose, apart from the rig's own table in rigsim/cat_protocol.h that the
// simulator and the host side use: the console is the program being
// modelled, it reaches nothing but the modelled PC, and its view of the rig
// is its own. A wrong code in one table then shows against the other
// instead of being shared by both. Leave the two apart.
enum class CatOpcode : uint8_t {
  Split = 1,
  MrVfo = 2,
  VfoToMemory = 3,
  DialLock = 4,
  VfoAB = 5,
  MemoryToVfo = 6,
  Up500k = 7,
  Down500k = 8,
  Clarifier = 9,
  SetFrequency = 10,
  SwapVfoMemory = 11,
};

void BuildBcdTable(BcdTable& table);
void SendCommand(ConsoleState& state, CatOpcode opcode);
void SendCommandAfterPause(ConsoleState& state, CatOpcode opcode);
// `digits`: a FrequencyDigits text (its first eight characters are used).
// False, and nothing sent, when a digit pair has no BCD byte.
bool SendFrequency(ConsoleState& state, std::string_view digits);
std::string ToFrequencyDigits(float frequency);
std::string DecimalText(float value);

}  // namespace console
