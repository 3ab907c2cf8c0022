// A whole console run on the test machine: the machine with a recorder on
// COM1, the console's state, a help file, and the operator's keys on a
// timeline that starts after the instruction screen has been paged away.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "console/command_frames.h"
#include "console/console_state.h"
#include "console/features.h"
#include "support/test_machine.h"

namespace consoletest {

using testsupport::kMs;
using testsupport::kSecond;

// A short help text: first-letter keys would be on for it, so tests that
// need them off write their own.
inline std::string HelpText(int lines) {
  std::string text;
  for (int i = 1; i <= lines; ++i) text += "Help line " + std::to_string(i) + "\r\n";
  return text;
}

class ConsoleSession {
 public:
  explicit ConsoleSession(testsupport::TestMachine::Options options = {})
      : tm(std::move(options)), state(tm.machine()) {
    tm.WriteFile("FTHELP.TXT", HelpText(40));
  }

  // Pages the instructions away, then each key a little after the one before.
  void PageOn() { Key(testsupport::keys::PgDn()); }
  void Key(pc::KeyStroke stroke, int64_t gap = 100 * kMs) {
    time += gap;
    tm.KeyAt(time, stroke);
  }
  void Type(const std::string& text) {
    for (char c : text) Key(testsupport::keys::Char(c));
  }
  // Runs the console until it ends or, `tail` after the last key, gives up
  // waiting for the next.
  testsupport::TestMachine::RunResult Run(int64_t tail = 2 * kSecond) {
    tm.host().SetTimeLimit(time + tail);
    return tm.Run([this] { console::RunConsole(state); });
  }

  std::vector<uint8_t> Sent() { return tm.com1().Values(); }

  testsupport::TestMachine tm;
  console::ConsoleState state;
  int64_t time = 0;
};

// The bytes of a plain command on the wire.
inline std::vector<uint8_t> CommandBytes(uint8_t opcode) { return {0, 0, 0, 0, opcode, 13, 10}; }

// The bytes of a set-frequency command for a FrequencyDigits text.
inline std::vector<uint8_t> FrequencyBytes(const std::string& digits) {
  // Filled in place, not grown by an insert: GCC 12 warns falsely on that
  // (-Wstringop-overflow, -Wstringop-overread).
  std::vector<uint8_t> bytes = {0, 0, 0, 0, 10, 13, 10};
  for (int pair = 3; pair >= 0; --pair) {
    const int tens = digits[static_cast<size_t>(2 * pair)] - '0';
    const int units = digits[static_cast<size_t>(2 * pair + 1)] - '0';
    bytes[static_cast<size_t>(3 - pair)] = static_cast<uint8_t>(tens * 16 + units);
  }
  return bytes;
}

inline std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

}  // namespace consoletest
