// A serial line's speed and character format, as an 8250's divisor latch
// and line control register set them, and what follows from them: the bit
// rate, the bits in one character and one character's time on the wire.
// The UART times its transmitter by CharacterTime(); everything else that
// needs a character's time on a line (the ports, the simulated rig) takes
// it from here, so they all agree to the nanosecond.
#pragma once

#include <cstdint>
#include <string>

namespace pc {

namespace uart {
// The divisor latch counts bit times of this clock (1.8432 MHz / 16).
inline constexpr int64_t kDivisorClockHz = 115200;
// A divisor of 0 counts a full 16 bits, as the 8250's counter does.
inline constexpr int64_t kDivisorWrap = 65536;
}  // namespace uart

struct LineSettings {
  uint16_t divisor = 0;     // 0: never programmed
  uint8_t data_bits = 8;    // 5-8
  char parity = 'N';        // N O E M S
  uint8_t stop_bits = 1;    // 1 or 2 (2 with 5 data bits means 1.5)
  uint8_t lcr = 0;          // LCR without the divisor latch bit

  // Bits per second, 0 when the divisor is 0.
  double Baud() const { return divisor ? static_cast<double>(uart::kDivisorClockHz) / divisor : 0.0; }
  // Half bit times in one character (start, data, parity, stop), so that
  // 1.5 stop bits stay whole.
  constexpr int64_t HalfBitsPerCharacter() const {
    int64_t half = 2 * (1 + data_bits);
    if (parity != 'N') half += 2;
    if (stop_bits == 2)
      half += data_bits == 5 ? 3 : 4;
    else
      half += 2;
    return half;
  }
  // Bits in one character on the wire: start, data, parity, stop.
  double BitsPerCharacter() const { return static_cast<double>(HalfBitsPerCharacter()) / 2.0; }
  // One character on the wire in ns, as the UART times it (a divisor of 0
  // counts as 65536).
  constexpr int64_t CharacterTime() const {
    const int64_t d = divisor ? divisor : uart::kDivisorWrap;
    return HalfBitsPerCharacter() * d * 1'000'000'000 / (2 * uart::kDivisorClockHz);
  }
  bool operator==(const LineSettings&) const = default;
};

// "4800 8N2", "9600 7E1", "110.0 5N1.5", "not set" (a divisor never
// programmed).
std::string DescribeLine(const LineSettings& settings);

}  // namespace pc
