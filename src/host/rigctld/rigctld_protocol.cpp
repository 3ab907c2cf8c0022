#include "host/rigctld/rigctld_protocol.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>

#include "pc/host_interface.h"

namespace host::rigctld {

namespace {

using rigsim::CommandBlock;
using rigsim::FrequencyBlock;
using rigsim::Mode;
using rigsim::Opcode;
using rigsim::RigState;
using rigsim::Vfo;

struct CommandInfo {
  char short_name;  // 0: long name only
  const char* long_name;
  int arity;  // -1: the rest of the line
  Verb verb;
  bool vfo = true;  // may be given a VFO, as Hamlib's VFO mode gives one
};

constexpr bool kNoVfo = false;

// Hamlib's commands: the ones this rig serves, and the rest so that they
// answer "not available" and a line holding several stays in step.
constexpr CommandInfo kCommands[] = {
    {'F', "set_freq", 1, Verb::SetFreq},
    {'f', "get_freq", 0, Verb::GetFreq},
    {'V', "set_vfo", 1, Verb::SetVfo, kNoVfo},
    {'v', "get_vfo", 0, Verb::GetVfo, kNoVfo},
    {'S', "set_split_vfo", 2, Verb::SetSplitVfo},
    {'s', "get_split_vfo", 0, Verb::GetSplitVfo},
    {'U', "set_func", 2, Verb::SetFunc},
    {'u', "get_func", 1, Verb::GetFunc},
    {'G', "vfo_op", 1, Verb::VfoOp},
    {'e', "get_mem", 0, Verb::GetMem},
    {0, "dump_state", 0, Verb::DumpState, kNoVfo},
    {0, "chk_vfo", 0, Verb::ChkVfo, kNoVfo},
    {0, "get_lock_mode", 0, Verb::GetLockMode, kNoVfo},
    {'q', "quit", 0, Verb::Quit, kNoVfo},
    {'Q', "quit", 0, Verb::Quit, kNoVfo},
    {'M', "set_mode", 2, Verb::NotAvailable},
    {'m', "get_mode", 0, Verb::NotAvailable},
    {'I', "set_split_freq", 1, Verb::NotAvailable},
    {'i', "get_split_freq", 0, Verb::NotAvailable},
    {'X', "set_split_mode", 2, Verb::NotAvailable},
    {'x', "get_split_mode", 0, Verb::NotAvailable},
    {'K', "set_split_freq_mode", 3, Verb::NotAvailable},
    {'k', "get_split_freq_mode", 0, Verb::NotAvailable},
    {'N', "set_ts", 1, Verb::NotAvailable},
    {'n', "get_ts", 0, Verb::NotAvailable},
    {'L', "set_level", 2, Verb::NotAvailable},
    {'l', "get_level", 1, Verb::NotAvailable},
    {'P', "set_parm", 2, Verb::NotAvailable},
    {'p', "get_parm", 1, Verb::NotAvailable},
    {'g', "scan", 2, Verb::NotAvailable},
    {'A', "set_trn", 1, Verb::NotAvailable},
    {'a', "get_trn", 0, Verb::NotAvailable},
    {'R', "set_rptr_shift", 1, Verb::NotAvailable},
    {'r', "get_rptr_shift", 0, Verb::NotAvailable},
    {'O', "set_rptr_offs", 1, Verb::NotAvailable},
    {'o', "get_rptr_offs", 0, Verb::NotAvailable},
    {'C', "set_ctcss_tone", 1, Verb::NotAvailable},
    {'c', "get_ctcss_tone", 0, Verb::NotAvailable},
    {'D', "set_dcs_code", 1, Verb::NotAvailable},
    {'d', "get_dcs_code", 0, Verb::NotAvailable},
    {'J', "set_rit", 1, Verb::NotAvailable},
    {'j', "get_rit", 0, Verb::NotAvailable},
    {'Z', "set_xit", 1, Verb::NotAvailable},
    {'z', "get_xit", 0, Verb::NotAvailable},
    {'T', "set_ptt", 1, Verb::NotAvailable},
    {'t', "get_ptt", 0, Verb::NotAvailable},
    {'E', "set_mem", 1, Verb::NotAvailable},
    {'H', "set_channel", -1, Verb::NotAvailable},
    {'h', "get_channel", 1, Verb::NotAvailable},
    {'B', "set_bank", 1, Verb::NotAvailable},
    {'_', "get_info", 0, Verb::NotAvailable, kNoVfo},
    {'Y', "set_ant", 2, Verb::NotAvailable},
    {'y', "get_ant", 1, Verb::NotAvailable},
    {'b', "send_morse", -1, Verb::NotAvailable},
    {'w', "send_cmd", -1, Verb::NotAvailable, kNoVfo},
    {'W', "send_cmd_rx", -1, Verb::NotAvailable, kNoVfo},
    {'*', "reset", 1, Verb::NotAvailable, kNoVfo},
    {'1', "dump_caps", 0, Verb::NotAvailable, kNoVfo},
    {'3', "dump_conf", 0, Verb::NotAvailable, kNoVfo},
    {'2', "power2mW", 3, Verb::NotAvailable, kNoVfo},
    {'4', "mW2power", 3, Verb::NotAvailable, kNoVfo},
    {0, "set_powerstat", 1, Verb::NotAvailable, kNoVfo},
    {0, "get_powerstat", 0, Verb::NotAvailable, kNoVfo},
    {0, "get_dcd", 0, Verb::NotAvailable},
    {0, "send_dtmf", 1, Verb::NotAvailable},
    {0, "recv_dtmf", 0, Verb::NotAvailable},
    {0, "get_vfo_info", 1, Verb::NotAvailable, kNoVfo},
    {0, "get_rig_info", 0, Verb::NotAvailable, kNoVfo},
    {0, "get_vfo_list", 0, Verb::NotAvailable, kNoVfo},
    {0, "get_modes", 0, Verb::NotAvailable, kNoVfo},
    {0, "get_clock", 0, Verb::NotAvailable, kNoVfo},
    {0, "set_clock", 1, Verb::NotAvailable, kNoVfo},
    {0, "set_lock_mode", 1, Verb::NotAvailable, kNoVfo},
    {0, "send_voice_mem", 1, Verb::NotAvailable},
    {0, "stop_morse", 0, Verb::NotAvailable},
    {0, "halt", 0, Verb::NotAvailable, kNoVfo},  // ends Hamlib's rigctld; never this program
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

const CommandInfo* FindShort(char c) {
  for (const CommandInfo& info : kCommands)
    if (info.short_name != 0 && info.short_name == c) return &info;
  return nullptr;
}

const CommandInfo* FindLong(std::string_view name) {
  for (const CommandInfo& info : kCommands)
    if (name == info.long_name) return &info;
  return nullptr;
}

bool IsPrefix(char c) { return c == '+' || c == ';' || c == '|' || c == ','; }

// The label of each value of a get in extended replies, as Hamlib's
// rigctld prints them.
std::vector<std::string> Labels(Verb verb) {
  switch (verb) {
    case Verb::GetFreq: return {"Frequency"};
    case Verb::GetVfo: return {"VFO"};
    case Verb::GetSplitVfo: return {"Split", "TX VFO"};
    case Verb::GetMem: return {"Memory#"};
    case Verb::ChkVfo: return {"ChkVFO"};
    case Verb::GetLockMode: return {"Locked"};
    default: return {};
  }
}

Reply Values(Verb verb, std::vector<std::string> values) {
  Reply r;
  const auto labels = Labels(verb);
  for (size_t i = 0; i < values.size(); ++i)
    r.values.emplace_back(i < labels.size() ? labels[i] : "", std::move(values[i]));
  return r;
}

Reply Error(Status s) {
  Reply r;
  r.status = s;
  return r;
}

// A VFO as a client names it.
enum class VfoName { A, B, Memory, VfoMode, Current, Transmit, Invalid, NotAVfo };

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

const char* VfoText(Vfo v) { return v == Vfo::A ? "VFOA" : "VFOB"; }
Vfo Other(Vfo v) { return v == Vfo::A ? Vfo::B : Vfo::A; }

std::optional<int> ParseInt(std::string_view s) {
  int v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

enum class Func { Lock, Rit, Other };

Func ParseFunc(std::string_view s) {
  if (SameWord(s, "LOCK")) return Func::Lock;
  if (SameWord(s, "RIT")) return Func::Rit;
  return Func::Other;
}

std::optional<bool> FuncState(Func f, const RigState& s) {
  return f == Func::Lock ? s.KnownLock() : s.KnownClarifier();
}

using Switch = std::function<std::optional<bool>(const RigState&)>;

// A switch that one block toggles, sent when the tracked state shows it
// the other way; refused when its state is not known, since a toggle then
// might turn it the wrong way.
Plan TogglePlan(Opcode opcode, Switch state, bool want) {
  Plan p;
  p.next = [opcode, state, want](const RigState& s, bool* refused) -> std::optional<RigBlock> {
    const auto now = state(s);
    if (!now) {
      *refused = true;
      return std::nullopt;
    }
    if (*now == want) return std::nullopt;
    return CommandBlock(opcode);
  };
  p.reached = [state, want](const RigState& s) { return state(s) == want; };
  p.for_a_state = true;
  return p;
}

// Where the rig is switched to now, when that is known.
std::optional<Selection> CurrentSelection(const RigState& s) {
  const auto mode = s.KnownMode();
  if (!mode) return std::nullopt;
  if (*mode == Mode::Memory) return Selection{Mode::Memory, s.KnownActive()};
  if (!s.KnownActive()) return std::nullopt;
  return Selection{Mode::Vfo, s.active};
}

bool At(const Selection& want, const RigState& s) {
  if (s.KnownMode() != want.mode) return false;
  return !want.vfo || s.KnownActive() == want.vfo;
}

// Whether the way to `want` can be told from what is known.
bool Decidable(const Selection& want, const RigState& s) {
  return s.KnownMode() && (!want.vfo || s.KnownActive());
}

// The next block on the way to `want`: MR/VFO for the mode, A/B for the
// VFO (in VFO mode, or before going back to memory mode).
std::optional<RigBlock> StepTowards(const Selection& want, const RigState& s, bool* refused) {
  if (!Decidable(want, s)) {
    *refused = true;
    return std::nullopt;
  }
  const Mode mode = *s.KnownMode();
  if (want.mode == Mode::Vfo && mode == Mode::Memory) return CommandBlock(Opcode::MrVfo);
  if (want.vfo && (want.mode == Mode::Vfo || mode == Mode::Vfo) && s.active != *want.vfo)
    return CommandBlock(Opcode::VfoAB);
  if (want.mode == Mode::Memory && mode == Mode::Vfo) return CommandBlock(Opcode::MrVfo);
  return std::nullopt;
}

// `inner` carried out on the selection `target`, then back to where the
// rig was: a set on the VFO that is not active.
Plan Targeted(Selection target, Plan inner) {
  struct Progress {
    bool started = false;
    int phase = 0;  // 0: to the target, 1: the command, 2: back
    Selection back;
    bool inner_refused = false;
  };
  auto pr = std::make_shared<Progress>();
  Plan p;
  p.next = [pr, target, next = inner.next](const RigState& s, bool* refused) -> std::optional<RigBlock> {
    if (!pr->started) {
      pr->started = true;
      const auto back = CurrentSelection(s);
      if (!back || !Decidable(target, s)) {
        *refused = true;
        return std::nullopt;
      }
      pr->back = *back;
    }
    bool r = false;
    if (pr->phase == 0) {
      if (auto block = StepTowards(target, s, &r)) return block;
      if (r) {
        *refused = true;
        return std::nullopt;
      }
      pr->phase = 1;
    }
    if (pr->phase == 1) {
      if (auto block = next(s, &r)) return block;
      pr->inner_refused = r;
      pr->phase = 2;
      r = false;
    }
    if (auto block = StepTowards(pr->back, s, &r)) return block;
    if (r || pr->inner_refused) *refused = true;
    return std::nullopt;
  };
  p.reached = [pr, reached = inner.reached](const RigState& s) { return reached(s) && At(pr->back, s); };
  return p;
}

// Which VFO a command's VFO argument means, given the state.
struct Target {
  enum class Kind { Current, Other, Unknown, Invalid } kind = Kind::Current;
  Selection selection;  // for Other
};

Target Resolve(const std::optional<std::string>& vfo, const RigState& s) {
  if (!vfo) return {};
  auto on = [&s](Selection want) {
    if (At(want, s)) return Target{};
    return Target{Target::Kind::Other, want};
  };
  switch (ParseVfo(*vfo)) {
    case VfoName::A: return on({Mode::Vfo, Vfo::A});
    case VfoName::B: return on({Mode::Vfo, Vfo::B});
    case VfoName::Memory: return on({Mode::Memory, std::nullopt});
    case VfoName::VfoMode: return on({Mode::Vfo, std::nullopt});
    case VfoName::Current: return {};
    case VfoName::Transmit: {
      // With split on the rig transmits on the VFO it is not on.
      const auto split = s.KnownSplit();
      if (!split) return {Target::Kind::Unknown, {}};
      if (!*split) return {};
      const auto active = s.KnownActive();
      if (!active) return {Target::Kind::Unknown, {}};
      return on({Mode::Vfo, *active == Vfo::A ? Vfo::B : Vfo::A});
    }
    case VfoName::Invalid:
    case VfoName::NotAVfo: break;
  }
  return {Target::Kind::Invalid, {}};
}

// A block sent exactly once, whatever the state (but `refuse`).
Plan OncePlan(RigBlock block, std::function<bool(const RigState&)> refuse,
              std::function<bool(const RigState&)> reached) {
  auto sent = std::make_shared<bool>(false);
  Plan p;
  p.next = [block, sent, refuse](const RigState& s, bool* refused) -> std::optional<RigBlock> {
    if (*sent) return std::nullopt;
    if (refuse && refuse(s)) {
      *refused = true;
      return std::nullopt;
    }
    *sent = true;
    return block;
  };
  p.reached = std::move(reached);
  return p;
}

Action Answer(Reply r) {
  Action a;
  a.reply = std::move(r);
  return a;
}

Action Carry(Plan p) {
  Action a;
  a.plan = std::move(p);
  return a;
}

struct OpInfo {
  const char* name;
  Opcode opcode;
};

// Hamlib's VFO operations that are one of this rig's keys. XCHG is not
// among them: in Hamlib it exchanges VFO A and B, which this rig cannot
// do; its 0B exchanges the VFO with the memory channel, overwriting the
// channel.
constexpr OpInfo kOps[] = {
    {"TOGGLE", Opcode::VfoAB},       {"FROM_VFO", Opcode::VfoToMemory},
    {"TO_VFO", Opcode::MemoryToVfo}, {"BAND_UP", Opcode::Up500k},
    {"BAND_DOWN", Opcode::Down500k},
};

}  // namespace

std::vector<Command> ParseLine(std::string_view line) {
  std::vector<Command> out;
  size_t i = 0;
  auto skip = [&] {
    while (i < line.size() && IsBlank(line[i])) ++i;
  };
  auto word = [&] {
    skip();
    const size_t start = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    return line.substr(start, i - start);
  };
  for (;;) {
    skip();
    if (i >= line.size() || line[i] == '#') break;  // '#': a comment to the end
    Command c;
    if (IsPrefix(line[i])) {
      const bool alone = i + 1 >= line.size() || IsBlank(line[i + 1]);
      if (!alone) c.separator = line[i] == '+' ? '\n' : line[i];
      ++i;
      if (alone) continue;
    }
    std::string_view name;
    const CommandInfo* info = nullptr;
    if (line[i] == '\\') {
      name = word();
      info = FindLong(name.substr(1));
    } else {
      // One character: what follows it, blank or not, is the next thing.
      name = line.substr(i, 1);
      ++i;
      info = FindShort(name[0]);
    }
    if (!info) {
      c.name = std::string(name.substr(0, 64));
      c.error = Status::NotImplemented;
      out.push_back(std::move(c));
      return out;
    }
    c.verb = info->verb;
    c.name = info->long_name;
    if (info->vfo) {
      const size_t before = i;
      const std::string_view w = word();
      if (!w.empty() && ParseVfo(w) != VfoName::NotAVfo)
        c.vfo = std::string(w);
      else
        i = before;
    }
    if (info->arity < 0) {
      // The rest of the line is the argument.
      for (std::string_view w = word(); !w.empty(); w = word()) c.args.emplace_back(w);
    } else {
      for (int a = 0; a < info->arity; ++a) {
        const std::string_view w = word();
        if (w.empty()) break;
        c.args.emplace_back(w);
      }
      if (static_cast<int>(c.args.size()) < info->arity) {
        c.error = Status::InvalidParameter;
        out.push_back(std::move(c));
        return out;
      }
    }
    out.push_back(std::move(c));
  }
  return out;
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

Plan SelectPlan(Selection want) {
  Plan p;
  p.next = [want](const RigState& s, bool* refused) { return StepTowards(want, s, refused); };
  p.reached = [want](const RigState& s) { return At(want, s); };
  p.for_a_state = true;
  return p;
}

namespace {

std::string VfoWord(const Selection& s) {
  if (s.mode == Mode::Memory) return "MEM";
  return s.vfo ? VfoText(*s.vfo) : "VFO";
}

// The frequency of what a command's VFO argument names.
Reply FrequencyOf(const Target& t, const RigState& s) {
  std::optional<uint32_t> f;
  switch (t.kind) {
    case Target::Kind::Current: f = s.KnownOperating(); break;
    case Target::Kind::Other:
      if (t.selection.mode == Mode::Memory) {
        const auto ch = s.KnownChannel();
        if (ch) f = s.KnownMemory(*ch);
      } else if (t.selection.vfo) {
        f = s.KnownVfo(*t.selection.vfo);
      } else if (s.KnownActive()) {
        f = s.KnownActiveVfo();  // VFO mode on the active VFO
      }
      break;
    case Target::Kind::Unknown: break;
    case Target::Kind::Invalid: return Error(Status::InvalidVfo);
  }
  if (!f) return Error(Status::NotAvailable);
  return Values(Verb::GetFreq, {std::to_string(static_cast<uint64_t>(*f) * 10)});
}

// A command that acts on the active VFO (or the channel), carried out on
// the VFO its argument names: there, the command, and back.
Action OnTarget(const Target& t, Plan plan) {
  switch (t.kind) {
    case Target::Kind::Current: return Carry(std::move(plan));
    case Target::Kind::Other: return Carry(Targeted(t.selection, std::move(plan)));
    case Target::Kind::Unknown: return Answer(Error(Status::Rejected));
    case Target::Kind::Invalid: break;
  }
  return Answer(Error(Status::InvalidVfo));
}

}  // namespace

Action Evaluate(const Command& command, const RigState& state, ServeMode mode) {
  if (command.error != Status::Ok) return Answer(Error(command.error));
  const auto& args = command.args;
  const Target target = Resolve(command.vfo, state);
  switch (command.verb) {
    case Verb::GetFreq:
      return Answer(FrequencyOf(target, state));
    case Verb::GetVfo: {
      const auto selection = CurrentSelection(state);
      if (!selection) return Answer(Error(Status::NotAvailable));
      return Answer(Values(command.verb, {VfoWord(*selection)}));
    }
    case Verb::GetSplitVfo: {
      const auto split = state.KnownSplit();
      if (!split) return Answer(Error(Status::NotAvailable));
      std::string tx;
      if (*split) {
        const auto active = state.KnownActive();
        if (!active) return Answer(Error(Status::NotAvailable));
        tx = VfoText(Other(*active));
      } else {
        const auto selection = CurrentSelection(state);
        tx = selection ? VfoWord(*selection) : "currVFO";
      }
      return Answer(Values(command.verb, {*split ? "1" : "0", tx}));
    }
    case Verb::GetFunc: {
      const Func f = ParseFunc(args[0]);
      if (f == Func::Other) return Answer(Error(Status::NotAvailable));
      const auto on = FuncState(f, state);
      if (!on) return Answer(Error(Status::NotAvailable));
      return Answer(Values(command.verb, {*on ? "1" : "0"}));
    }
    case Verb::GetMem: {
      const auto ch = state.KnownChannel();
      if (!ch) return Answer(Error(Status::NotAvailable));
      return Answer(Values(command.verb, {std::to_string(*ch)}));
    }
    case Verb::GetLockMode: {
      // Hamlib's own lock of a rig against changes from its clients, which
      // this server never sets. Hamlib 4.5's client takes an error here as
      // "locked" and then skips its set_mode requests unsaid.
      Reply r = Values(command.verb, {"0"});
      r.report_after_values = true;
      return Answer(std::move(r));
    }
    case Verb::ChkVfo:
      return Answer(Values(command.verb, {mode.vfo_arguments ? "1" : "0"}));
    case Verb::DumpState: {
      std::string text = DumpStateText(mode);
      text.pop_back();  // the reply puts the last line end
      return Answer(Values(command.verb, {std::move(text)}));
    }
    case Verb::Quit: {
      Action a = Answer(Reply{});
      a.close = true;
      return a;
    }
    case Verb::NotAvailable:
      return Answer(Error(Status::NotAvailable));
    case Verb::Unknown:
      return Answer(Error(Status::NotImplemented));

    case Verb::SetFreq: {
      const auto tens = ParseFrequency(args[0]);
      if (!tens) return Answer(Error(Status::InvalidParameter));
      const uint32_t f = *tens;
      // The rig ignores 0A in memory mode: not worth the line's time.
      auto in_memory = [](const RigState& s) { return s.KnownMode() == Mode::Memory; };
      if (target.kind == Target::Kind::Other) {
        if (target.selection.mode == Mode::Memory) return Answer(Error(Status::Rejected));
        const auto vfo = target.selection.vfo;
        return OnTarget(target, OncePlan(FrequencyBlock(f), in_memory, [f, vfo](const RigState& s) {
                          return vfo ? s.KnownVfo(*vfo) == f : s.KnownActiveVfo() == f;
                        }));
      }
      return OnTarget(target, OncePlan(FrequencyBlock(f), in_memory, [f](const RigState& s) {
                        return s.KnownMode() != Mode::Memory && s.KnownActiveVfo() == f;
                      }));
    }
    case Verb::SetVfo:
      return Answer(Error(Status::NotImplemented));  // the session's own
    case Verb::SetSplitVfo: {
      const auto on = ParseInt(args[0]);
      if (!on) return Answer(Error(Status::InvalidParameter));
      const VfoName tx = ParseVfo(args[1]);
      if (tx == VfoName::Invalid || tx == VfoName::NotAVfo) return Answer(Error(Status::InvalidVfo));
      const Switch split = [](const RigState& s) { return s.KnownSplit(); };
      if (*on == 0) return Carry(TogglePlan(Opcode::Split, split, false));
      // The rig transmits on the VFO that is not active.
      if (tx != VfoName::A && tx != VfoName::B) return Answer(Error(Status::InvalidVfo));
      const Vfo tx_vfo = tx == VfoName::A ? Vfo::A : Vfo::B;
      const auto active = state.KnownActive();
      if (!active) return Answer(Error(Status::Rejected));
      if (*active == tx_vfo) return Answer(Error(Status::InvalidVfo));
      Plan p = TogglePlan(Opcode::Split, split, true);
      p.next = [tx_vfo, toggle = p.next](const RigState& s, bool* refused) -> std::optional<RigBlock> {
        if (s.KnownActive() != Other(tx_vfo)) {
          *refused = true;
          return std::nullopt;
        }
        return toggle(s, refused);
      };
      p.reached = [tx_vfo](const RigState& s) { return s.KnownSplit() == true && s.KnownActive() == Other(tx_vfo); };
      return Carry(std::move(p));
    }
    case Verb::SetFunc: {
      const Func f = ParseFunc(args[0]);
      if (f == Func::Other) return Answer(Error(Status::NotAvailable));
      const auto value = ParseInt(args[1]);
      if (!value) return Answer(Error(Status::InvalidParameter));
      return Carry(TogglePlan(f == Func::Lock ? Opcode::DialLock : Opcode::Clarifier,
                              [f](const RigState& s) { return FuncState(f, s); }, *value != 0));
    }
    case Verb::VfoOp: {
      for (const OpInfo& op : kOps) {
        if (!SameWord(args[0], op.name)) continue;
        Plan p = OncePlan(CommandBlock(op.opcode), nullptr, [](const RigState&) { return true; });
        // A/B is the rig's own; the others act on the active VFO.
        if (op.opcode == Opcode::VfoAB) return Carry(std::move(p));
        return OnTarget(target, std::move(p));
      }
      return Answer(Error(Status::NotAvailable));
    }
  }
  return Answer(Error(Status::NotImplemented));
}

Session::Session(RigAccess& rig, std::string source, Writer write, ServeMode mode, Room room)
    : rig_(rig), source_(std::move(source)), write_(std::move(write)), mode_(mode), room_(std::move(room)) {}

Session::~Session() {
  if (in_flight_ != 0) rig_.Cancel(in_flight_);
  if (held_ && held_->request != 0) rig_.Cancel(held_->request);
}

void Session::FeedLine(std::string_view line, int64_t now) {
  auto commands = ParseLine(line);
  pending_.assign(commands.rbegin(), commands.rend());
  RunPending(now);
}

bool Session::Resume(int64_t now) {
  if (InFlight() || pending_.empty()) return false;
  RunPending(now);
  return true;
}

void Session::Service(int64_t now) {
  if (held_ && !held_->sent && now >= held_->until) SendHeld();
}

int64_t Session::NextDeadline() const { return held_ && !held_->sent ? held_->until : pc::kNever; }

void Session::EndOfInput(int64_t now) {
  (void)now;
  SendHeld();
}

RigState Session::View() const {
  RigState s = rig_.TrackedState();
  if (held_) {
    // Held only when the way there was known: mode and VFO are usable.
    s.mode = held_->want.mode;
    if (held_->want.vfo) s.active = *held_->want.vfo;
  }
  return s;
}

namespace {

bool SetsTheRig(const Command& c) {
  if (c.error != Status::Ok) return false;
  switch (c.verb) {
    case Verb::SetFreq:
    case Verb::SetVfo:
    case Verb::SetSplitVfo:
    case Verb::SetFunc:
    case Verb::VfoOp:
      return true;
    default:
      return false;
  }
}

}  // namespace

void Session::RunPending(int64_t now) {
  while (!InFlight() && !closing_ && !pending_.empty()) {
    if (room_ && !room_()) return;
    const Command& next = pending_.back();
    if (SetsTheRig(next) && held_ && !(next.verb == Verb::SetVfo && !held_->sent)) {
      // A set needs the rig where this client selected it: the held
      // selection goes first. A new selection follows one under way.
      SendHeld();
      if (held_) {
        behind_selection_ = true;
        return;
      }
    }
    Command c = std::move(pending_.back());
    pending_.pop_back();
    if (c.error == Status::Ok && c.verb == Verb::SetVfo) {
      Select(c, now);
      continue;
    }
    const RigState view = View();
    Action a = Evaluate(c, view, mode_);
    if (a.plan) {
      if (a.plan->for_a_state && a.plan->reached(view)) {
        write_(FormatReply(c, Reply{}));
        continue;
      }
      if (!rig_.LineUp()) {
        write_(FormatReply(c, Error(Status::IoError)));
        continue;
      }
      if (rig_.ConsoleGroupOpen()) {
        // The console sends commands that must stay together (a memory
        // load): a block of ours between them would land in the wrong place.
        write_(FormatReply(c, Error(Status::Busy)));
        continue;
      }
      bool full = false;
      const uint64_t id = Start(std::move(*a.plan),
                                [this, c](bool carried_out, bool refused, bool reached) {
                                  Finish(c, carried_out, refused, reached);
                                },
                                &full);
      if (full) write_(FormatReply(c, Error(Status::Busy)));
      if (id != 0) in_flight_ = id;
      continue;
    }
    write_(FormatReply(c, *a.reply));
    if (a.close) {
      SendHeld();
      closing_ = true;
      pending_.clear();
    }
  }
}

void Session::Select(const Command& command, int64_t now) {
  const RigState real = rig_.TrackedState();
  std::optional<Selection> want;
  switch (ParseVfo(command.args[0])) {
    case VfoName::A: want = Selection{Mode::Vfo, Vfo::A}; break;
    case VfoName::B: want = Selection{Mode::Vfo, Vfo::B}; break;
    case VfoName::Memory: want = Selection{Mode::Memory, std::nullopt}; break;
    case VfoName::VfoMode: want = Selection{Mode::Vfo, std::nullopt}; break;
    case VfoName::Current: break;
    case VfoName::Transmit: {
      const Target t = Resolve(command.args[0], real);
      if (t.kind == Target::Kind::Unknown) {
        write_(FormatReply(command, Error(Status::Rejected)));
        return;
      }
      if (t.kind == Target::Kind::Other) want = t.selection;
      break;
    }
    case VfoName::Invalid:
    case VfoName::NotAVfo:
      write_(FormatReply(command, Error(Status::InvalidVfo)));
      return;
  }
  if (!want || At(*want, real)) {
    // Where the rig is already: a selection held is undone, and what was
    // never sent needs no block to take back.
    held_.reset();
    write_(FormatReply(command, Reply{}));
    return;
  }
  if (!Decidable(*want, real)) {
    // VFO A/B and MR/VFO toggle: with the state unknown nobody can tell
    // which way a press would turn it.
    write_(FormatReply(command, Error(Status::Rejected)));
    return;
  }
  if (!rig_.LineUp()) {
    write_(FormatReply(command, Error(Status::IoError)));
    return;
  }
  // Answered now, for this client's reads; it reaches the rig when the
  // hold ends, unless taken back before.
  held_ = Held{*want, now + kSelectionHold, next_serial_++, false, 0};
  write_(FormatReply(command, Reply{}));
}

void Session::SendHeld() {
  if (!held_ || held_->sent) return;
  if (!rig_.LineUp()) {
    held_.reset();
    return;
  }
  held_->sent = true;
  const uint64_t serial = held_->serial;
  // Answered already, when it was held: what comes of it shows in the
  // tracked state the client reads next.
  bool full = false;
  const uint64_t id = Start(SelectPlan(held_->want),
                            [this, serial](bool, bool, bool) {
                              if (held_ && held_->serial == serial) held_.reset();
                              behind_selection_ = false;
                            },
                            &full);
  if (full) held_.reset();
  if (held_ && held_->serial == serial) held_->request = id;
}

uint64_t Session::Start(Plan plan, std::function<void(bool, bool, bool)> done, bool* full) {
  struct Progress {
    int blocks = 0;
    bool refused = false;
    bool finished = false;
  };
  auto progress = std::make_shared<Progress>();
  RigRequest r;
  r.source = source_;
  r.next_block = [progress, next = plan.next](const RigState& s) -> std::optional<RigBlock> {
    if (progress->refused) return std::nullopt;
    auto block = next(s, &progress->refused);
    if (!block) return std::nullopt;
    if (progress->blocks >= kMaxBlocks) {
      progress->refused = true;  // it should have got there by now
      return std::nullopt;
    }
    ++progress->blocks;
    return block;
  };
  r.done = [progress, done = std::move(done), reached = plan.reached](bool carried_out, const RigState& s) {
    progress->finished = true;
    done(carried_out, progress->refused, reached(s));
  };
  const uint64_t id = rig_.Submit(std::move(r));
  if (id == 0) {
    *full = true;
    return 0;
  }
  // The request may have been done already, inside Submit.
  return progress->finished ? 0 : id;
}

void Session::Finish(const Command& command, bool carried_out, bool refused, bool reached) {
  in_flight_ = 0;
  Status s = Status::Ok;
  if (!carried_out && !rig_.LineUp())
    s = Status::IoError;
  else if (!carried_out || refused || !reached)
    s = Status::Rejected;
  write_(FormatReply(command, Error(s)));
}

}  // namespace host::rigctld
