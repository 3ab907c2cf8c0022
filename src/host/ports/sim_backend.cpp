/*
 * Feeds a simulated rig with what a COM port sends. Transmit turns the time a byte starts into the
 * time its last stop bit arrives, and passes it to the model only under settings the rig can read.
 * Service moves the model's time on between bytes. The stored settings decide timing, readability
 * and one panel row, so a change must come in before the bytes it applies to.
 */
#include "host/ports/sim_backend.h"

#include <cstdio>

#include "host/loop/clock.h"

namespace host {

namespace {

constexpr uint16_t kRigDivisor = 24;  // 115200 / 24 = 4800 baud
constexpr uint32_t kDivisorWrap = 65536;  // the 8250 counts a divisor of 0 as 65536

}  // namespace

SimBackend::SimBackend(int64_t block_timeout) { model_.SetBlockTimeout(block_timeout); }

std::string SimBackend::DescribeLine(const pc::LineSettings& s) {
  // Leaves before the division and the remainder below, which a divisor of 0 would break.
  if (s.divisor == 0) return "not set";
  char buf[48];
  const uint32_t whole = pc::uart::kDivisorClockHz / s.divisor;
  const char* stops = s.stop_bits == 2 ? (s.data_bits == 5 ? "1.5" : "2") : "1";
  if (pc::uart::kDivisorClockHz % s.divisor == 0)
    std::snprintf(buf, sizeof buf, "%u %u%c%s", whole, s.data_bits, s.parity, stops);
  else
    std::snprintf(buf, sizeof buf, "%.1f %u%c%s", s.Baud(), s.data_bits, s.parity, stops);
  return buf;
}

bool SimBackend::RigCanRead(const pc::LineSettings& s) {
  return s.divisor == kRigDivisor && s.data_bits == 8 && s.parity == 'N' && s.stop_bits == 2;
}

// At 4800 8N2, start and data bits make 18 half bits and the stop bits 4: 22 * 24 * 1e9 / 230400 =
// 2291666 ns, rounded down.
int64_t SimBackend::CharacterTime(const pc::LineSettings& s) {
  // Counted in half bits so that 1.5 stop bits stay whole.
  int64_t half_bits = 2 * (1 + s.data_bits);
  if (s.parity != 'N') half_bits += 2;
  half_bits += s.stop_bits == 2 ? (s.data_bits == 5 ? 3 : 4) : 2;
  const int64_t divisor = s.divisor ? s.divisor : kDivisorWrap;
  return half_bits * divisor * kSecond / (2 * pc::uart::kDivisorClockHz);
}

void SimBackend::LineSettingsChanged(const pc::LineSettings& settings) {
  // Setting the same values again must not bring the mismatch report back.
  if (settings == settings_) return;
  settings_ = settings;
  mismatch_reported_ = false;
  ++line_version_;
}

void SimBackend::Transmit(uint8_t byte, int64_t time) {
  const int64_t arrival = time + CharacterTime(settings_);
  if (!RigCanRead(settings_)) {
    // The byte is lost on the rig, but the time it took still passes for the model.
    model_.AdvanceTo(arrival);
    if (!mismatch_reported_) {
      mismatch_reported_ = true;
      model_.ReportLine(arrival, "line " + DescribeLine(settings_) + ": rig expects 4800 8N2");
    }
    return;
  }
  model_.Feed(byte, arrival, from_);
}

int64_t SimBackend::NextDeadline() const {
  const auto deadline = model_.NextDeadline();
  return deadline ? *deadline : pc::kNever;
}

void SimBackend::Service(pc::Uart8250& uart, int64_t now) {
  (void)uart;
  model_.AdvanceTo(now);
}

std::vector<std::string> SimBackend::PanelLines(int rows) const {
  // One row goes to the line's settings, below the title.
  std::vector<std::string> lines = model_.PanelLines(panel_width_, rows > 1 ? rows - 1 : rows);
  std::string line = " line " + DescribeLine(settings_);
  if (!RigCanRead(settings_)) line += " (rig: 4800 8N2)";
  if (line.size() > static_cast<size_t>(panel_width_)) line.resize(static_cast<size_t>(panel_width_));
  // An empty panel has no title to go below, and begin() + 1 would lie past its end.
  lines.insert(lines.begin() + (lines.empty() ? 0 : 1), line);
  return lines;
}

uint64_t SimBackend::PanelVersion() const { return model_.version() + line_version_; }

}  // namespace host
