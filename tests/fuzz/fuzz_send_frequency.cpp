// The set-frequency frame from whatever a channel line holds in columns
// 1-8: on the wire either one whole frame, four packed-BCD bytes with a
// decimal digit in every nibble, opcode 10 and CR LF, or nothing at all.
#include <cmath>
#include <cstdlib>
#include <string>

#include "console/channel_files.h"
#include "console/command_frames.h"
#include "console/console_state.h"
#include "fuzz/fuzz_machine.h"
#include "pc/runtime.h"
#include "seriallink/serial_link.h"

namespace {

struct Rig {
  Rig() : state(fm.machine()) {
    console::BuildBcdTable(state.bcd_table);
    seriallink::LinkSetUp(fm.machine(), state.link, state.link_config);
    if (!state.link.is_open()) std::abort();
  }
  // Until the ring is empty and the last stop bit has left the UART.
  void Drain() {
    pc::Machine& m = fm.machine();
    const uint16_t lsr = static_cast<uint16_t>(state.link.port_base() + pc::Uart8250::kLsr);
    while (state.link.TransmitCount() > 0 || !(m.In(lsr) & pc::uart::kLsrTransmitterEmpty)) m.Idle();
  }

  fuzz::FuzzMachine fm;
  console::ConsoleState state;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig rig;
  rig.fm.wire().Clear();
  const std::string line(reinterpret_cast<const char*>(data), size);
  const std::string digits = console::FrequencyDigits(line);
  console::SendFrequency(rig.state, digits);
  rig.Drain();
  const std::vector<uint8_t>& wire = rig.fm.wire().bytes();

  // What each pair must give, read as the console reads numbers.
  bool sendable = true;
  uint8_t expected[4] = {};
  for (size_t pair = 0; pair < 4; ++pair) {
    const std::string text = 2 * pair < digits.size() ? digits.substr(2 * pair, 2) : std::string();
    const double value = std::nearbyint(pc::TextToNumber(text));
    if (!(value >= 0 && value <= 99)) {
      sendable = false;
      break;
    }
    const int v = static_cast<int>(value);
    expected[pair] = static_cast<uint8_t>((v / 10) << 4 | (v % 10));
  }

  if (!sendable) {
    if (!wire.empty()) std::abort();
    return 0;
  }
  if (wire.size() != 7) std::abort();
  for (size_t k = 0; k < 4; ++k) {
    if ((wire[k] >> 4) > 9 || (wire[k] & 15) > 9) std::abort();
    if (wire[k] != expected[3 - k]) std::abort();  // least significant pair first
  }
  if (wire[4] != 10 || wire[5] != 13 || wire[6] != 10) std::abort();
  return 0;
}
