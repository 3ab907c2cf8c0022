#include "host/rigctld/rigctld_protocol.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "rigsim/cat_protocol.h"

namespace host::rigctld {

namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

Reply Error(Status s) {
  Reply r;
  r.status = s;
  return r;
}

VfoName ParseVfo(std::string_view s) {
  if (SameWord(s, "VFOA") || SameWord(s, "Main")) return VfoName::A;
  if (SameWord(s, "VFOB") || SameWord(s, "Sub")) return VfoName::B;
  if (SameWord(s, "MEM")) return VfoName::Memory;
  if (SameWord(s, "VFO")) return VfoName::VfoMode;
  if (SameWord(s, "currVFO") || SameWord(s, "RX")) return VfoName::Current;
  if (SameWord(s, "TX")) return VfoName::Transmit;
  // Hamlib's names of VFOs this rig does not have.
  for (const char* other : {"VFOC", "MainA", "MainB", "SubA", "SubB", "MainC", "SubC", "None"})
    if (SameWord(s, other)) return VfoName::Invalid;
  return VfoName::NotAVfo;
}

std::string FormatReply(const Command& command, const Reply& reply) {
  const std::string rprt = "RPRT " + std::to_string(static_cast<int>(reply.status)) + "\n";
  if (command.separator == 0) {
    if (reply.status != Status::Ok || reply.values.empty()) return rprt;
    std::string out;
    for (const auto& [label, value] : reply.values) out += value + "\n";
    return reply.report_after_values ? out + rprt : out;
  }
  const char sep = command.separator;
  std::string out = command.name + ":";
  if (command.vfo) out += " " + *command.vfo;
  for (const auto& a : command.args) out += " " + a;
  out += sep;
  if (reply.status == Status::Ok) {
    for (const auto& [label, value] : reply.values) {
      if (!label.empty()) out += label + ": ";
      out += value;
      out += sep;
    }
  }
  return out + rprt;
}

std::string DumpStateText(ServeMode mode) {
  // Modes, VFOs and abilities as Hamlib's bit masks.
  constexpr unsigned kModes = 0x1 | 0x2 | 0x4 | 0x8 | 0x20;  // AM CW USB LSB FM
  constexpr unsigned kVfoAB = 0x1 | 0x2;
  constexpr unsigned kVfoMem = 1u << 28;
  constexpr unsigned kAntenna1 = 0x1;
  constexpr unsigned kFuncLock = 1u << 16;
  constexpr unsigned kFuncRit = 1u << 24;
  constexpr unsigned kOpFromVfo = 1u << 2, kOpToVfo = 1u << 3, kOpBandUp = 1u << 7,
                     kOpBandDown = 1u << 8, kOpToggle = 1u << 12;
  // The amateur bands the rig transmits on, 160 to 10 m.
  constexpr std::array<std::pair<long, long>, 9> kTxBands = {{{1800000, 2000000},
                                                              {3500000, 4000000},
                                                              {7000000, 7300000},
                                                              {10100000, 10150000},
                                                              {14000000, 14350000},
                                                              {18068000, 18168000},
                                                              {21000000, 21450000},
                                                              {24890000, 24990000},
                                                              {28000000, 29700000}}};
  std::string out;
  auto line = [&out](const std::string& text) { out += text + "\n"; };
  auto hex = [](unsigned v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return std::string(buf);
  };
  // "start end modes low_power high_power vfos antennas", in Hz and mW.
  auto range = [](double low, double high, unsigned modes, int low_mw, int high_mw, unsigned vfos,
                  unsigned antennas) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%.6f %.6f 0x%x %d %d 0x%x 0x%x", low, high, modes, low_mw, high_mw, vfos,
                  antennas);
    return std::string(buf);
  };
  line("1");  // protocol version
  line("2");  // model: a rig behind the network protocol
  line("0");  // ITU region
  line(range(rigsim::kLowestFrequency * 10.0, rigsim::kHighestFrequency * 10.0, kModes, -1, -1, kVfoAB | kVfoMem,
             kAntenna1));
  line("0 0 0 0 0 0 0");
  for (const auto& [low, high] : kTxBands)
    line(range(static_cast<double>(low), static_cast<double>(high), kModes, -1, 100000, kVfoAB, kAntenna1));
  line("0 0 0 0 0 0 0");
  line(hex(kModes) + " 10");  // tuning step: 10 Hz
  line("0 0");
  line("0 0");  // filters: none known
  line("0");    // max RIT: the clarifier's offset is not ours to set
  line("0");    // max XIT
  line("0");    // max IF shift
  line("0");    // announces
  line("");     // preamps
  line("");     // attenuators
  line(hex(kFuncLock | kFuncRit));  // get functions
  line(hex(kFuncLock | kFuncRit));  // set functions
  line("0x0");                      // get levels
  line("0x0");                      // set levels
  line("0x0");                      // get parameters
  line("0x0");                      // set parameters
  line("vfo_ops=" + hex(kOpFromVfo | kOpToVfo | kOpBandUp | kOpBandDown | kOpToggle));
  line("ptt_type=0x0");
  // In VFO mode a client may read and set a frequency on either VFO
  // directly ("f VFOB"), so it need not select VFO B to read it. Not in
  // plain mode: there its set for VFO B would carry no VFO and land on the
  // active one.
  constexpr unsigned kTargetableFrequency = 0x1;
  line("targetable_vfo=" + hex(mode.vfo_arguments ? kTargetableFrequency : 0));
  line("has_set_vfo=1");
  line("has_get_vfo=1");
  line("has_set_freq=1");
  line("has_get_freq=1");
  line("has_set_conf=0");
  line("has_get_conf=0");
  line("has_power2mW=0");
  line("has_mW2power=0");
  // In ms: a set waits for the console's command and the line's quiet time.
  line("timeout=3000");
  line("done");
  return out;
}

std::optional<uint32_t> ParseFrequency(std::string_view text) {
  double hz = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), hz);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(hz)) return std::nullopt;
  const double tens = std::round(hz / 10.0);
  if (tens < rigsim::kLowestFrequency || tens > rigsim::kHighestFrequency) return std::nullopt;
  return static_cast<uint32_t>(tens);
}

}  // namespace host::rigctld
