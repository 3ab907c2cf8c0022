// Command frames for the FT-757GX: every byte the console sends to the rig
// goes through here.
#include "console/command_frames.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "pc/machine.h"
#include "pc/runtime.h"

namespace console {

namespace {

constexpr size_t kDigitsLength = 8;   // FrequencyDigits: 3 of MHz, 5 of fraction
constexpr size_t kIntegerDigits = 3;
constexpr size_t kFractionDigits = 5;
constexpr int kSignificantDigits = 7;  // what a single-precision value shows
constexpr int kPauseSeconds = 1;

void SendByte(ConsoleState& state, uint8_t byte) {
  state.link.SendText(std::string(1, static_cast<char>(byte)));
}

// A frame goes into the transmit ring whole: a signal that comes while its
// bytes are queued ends the program only after the last of them, so the
// link's release sends the rig whole frames and never the start of one.
class WholeFrame {
 public:
  explicit WholeFrame(pc::Machine& machine) : machine_(machine) { machine_.HoldTermination(); }
  ~WholeFrame() { machine_.EndTerminationHold(); }
  WholeFrame(const WholeFrame&) = delete;
  WholeFrame& operator=(const WholeFrame&) = delete;

 private:
  pc::Machine& machine_;
};

}  // namespace

void BuildBcdTable(BcdTable& table) {
  size_t i = 0;
  for (int tens = 0; tens <= 9; ++tens)
    for (int units = 0; units <= 9; ++units) table[i++] = static_cast<uint8_t>(16 * tens + units);
}

void SendCommand(ConsoleState& state, CatOpcode opcode) {
  const WholeFrame whole(state.machine);
  for (int i = 0; i < 4; ++i) SendByte(state, 0);
  state.link.SendLine(std::string(1, static_cast<char>(opcode)));
}

void SendCommandAfterPause(ConsoleState& state, CatOpcode opcode) {
  pc::Pause(state.machine, kPauseSeconds);
  SendCommand(state, opcode);
}

bool SendFrequency(ConsoleState& state, std::string_view digits) {
  digits = digits.substr(0, std::min(digits.size(), kDigitsLength));
  uint8_t bcd[4];
  for (size_t pair = 0; pair < 4; ++pair) {
    const size_t at = 2 * pair;
    const std::string_view text = at < digits.size() ? digits.substr(at, 2) : std::string_view{};
    const double value = std::nearbyint(pc::TextToNumber(text));  // halves to even
    // A pair such as "-1" from a damaged channel file has no BCD byte; a
    // frame with a made-up frequency is worse than none.
    if (!(value >= 0 && value <= 99)) return false;
    bcd[pair] = state.bcd_table[static_cast<size_t>(value)];
  }
  const WholeFrame whole(state.machine);
  for (size_t pair = 4; pair-- > 0;) SendByte(state, bcd[pair]);
  state.link.SendLine(std::string(1, static_cast<char>(CatOpcode::SetFrequency)));
  return true;
}

std::string DecimalText(float value) {
  const double v = value;  // exact: every float is a double
  if (v == 0) return " 0";
  if (!std::isfinite(v)) return std::isnan(v) ? " NaN" : (v < 0 ? "-Inf" : " Inf");
  // The exact decimal expansion of the value: a float has at most a few
  // dozen significant digits in the range the console shows, far fewer than
  // asked for here.
  char buffer[200];
  std::snprintf(buffer, sizeof buffer, "%.150e", std::fabs(v));
  const std::string text(buffer);
  const size_t e_at = text.find('e');
  int exponent = std::atoi(text.c_str() + e_at + 1);
  std::string mantissa;
  for (size_t i = 0; i < e_at; ++i)
    if (text[i] != '.') mantissa.push_back(text[i]);

  // Half up on the exact digits: the eighth digit decides.
  std::string digits = mantissa.substr(0, kSignificantDigits);
  if (mantissa[kSignificantDigits] >= '5') {
    int i = kSignificantDigits - 1;
    while (i >= 0 && digits[static_cast<size_t>(i)] == '9') digits[static_cast<size_t>(i--)] = '0';
    if (i >= 0) {
      ++digits[static_cast<size_t>(i)];
    } else {
      // Appended, not "1" + a temporary: GCC 12 warns falsely there (-Wrestrict).
      digits = std::string("1").append(digits, 0, kSignificantDigits - 1);
      ++exponent;
    }
  }

  const int integer_count = exponent + 1;
  std::string integer, fraction;
  if (integer_count <= 0) {
    fraction = std::string(static_cast<size_t>(-integer_count), '0') + digits;
  } else if (integer_count >= kSignificantDigits) {
    integer = digits + std::string(static_cast<size_t>(integer_count - kSignificantDigits), '0');
  } else {
    integer = digits.substr(0, static_cast<size_t>(integer_count));
    fraction = digits.substr(static_cast<size_t>(integer_count));
  }
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();

  std::string out(1, v < 0 ? '-' : ' ');
  out += integer;
  if (!fraction.empty()) out += "." + fraction;
  return out;
}

std::string ToFrequencyDigits(float frequency) {
  const std::string t = DecimalText(frequency).substr(1);
  const size_t point = t.find('.');
  std::string integer = t.substr(0, point);
  std::string fraction = point == std::string::npos ? std::string{} : t.substr(point + 1);
  if (integer.size() < kIntegerDigits) integer.insert(0, kIntegerDigits - integer.size(), '0');
  fraction.resize(std::min(fraction.size(), kFractionDigits));
  fraction.append(kFractionDigits - fraction.size(), '0');
  return integer + fraction;
}

}  // namespace console
