#include "host/rigctld/rigctld_protocol.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>

namespace host::rigctld {

namespace {

using rigsim::Mode;
using rigsim::Opcode;
using rigsim::RigState;
using rigsim::Vfo;

struct CommandInfo {
  char short_name;  // 0: long name only
  const char* long_name;
  int arity;  // -1: the rest of the line
  Verb verb;
};

// Hamlib's commands: the ones this rig serves, and the rest so that they
// answer "not available" and a line holding several stays in step.
constexpr CommandInfo kCommands[] = {
    {'F', "set_freq", 1, Verb::SetFreq},
    {'f', "get_freq", 0, Verb::GetFreq},
    {'V', "set_vfo", 1, Verb::SetVfo},
    {'v', "get_vfo", 0, Verb::GetVfo},
    {'S', "set_split_vfo", 2, Verb::SetSplitVfo},
    {'s', "get_split_vfo", 0, Verb::GetSplitVfo},
    {'U', "set_func", 2, Verb::SetFunc},
    {'u', "get_func", 1, Verb::GetFunc},
    {'G', "vfo_op", 1, Verb::VfoOp},
    {'e', "get_mem", 0, Verb::GetMem},
    {0, "dump_state", 0, Verb::DumpState},
    {0, "chk_vfo", 0, Verb::ChkVfo},
    {'q', "quit", 0, Verb::Quit},
    {'Q', "quit", 0, Verb::Quit},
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
    {'_', "get_info", 0, Verb::NotAvailable},
    {'Y', "set_ant", 2, Verb::NotAvailable},
    {'y', "get_ant", 1, Verb::NotAvailable},
    {'b', "send_morse", -1, Verb::NotAvailable},
    {'w', "send_cmd", -1, Verb::NotAvailable},
    {'W', "send_cmd_rx", -1, Verb::NotAvailable},
    {'*', "reset", 1, Verb::NotAvailable},
    {'1', "dump_caps", 0, Verb::NotAvailable},
    {'3', "dump_conf", 0, Verb::NotAvailable},
    {'2', "power2mW", 3, Verb::NotAvailable},
    {'4', "mW2power", 3, Verb::NotAvailable},
    {0, "set_powerstat", 1, Verb::NotAvailable},
    {0, "get_powerstat", 0, Verb::NotAvailable},
    {0, "get_dcd", 0, Verb::NotAvailable},
    {0, "send_dtmf", 1, Verb::NotAvailable},
    {0, "recv_dtmf", 0, Verb::NotAvailable},
    {0, "get_vfo_info", 1, Verb::NotAvailable},
    {0, "get_rig_info", 0, Verb::NotAvailable},
    {0, "get_vfo_list", 0, Verb::NotAvailable},
    {0, "get_modes", 0, Verb::NotAvailable},
    {0, "get_clock", 0, Verb::NotAvailable},
    {0, "set_clock", 1, Verb::NotAvailable},
    {0, "get_lock_mode", 0, Verb::NotAvailable},
    {0, "set_lock_mode", 1, Verb::NotAvailable},
    {0, "send_voice_mem", 1, Verb::NotAvailable},
    {0, "stop_morse", 0, Verb::NotAvailable},
    {0, "halt", 0, Verb::NotAvailable},  // ends Hamlib's rigctld; never this program
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

const CommandInfo* FindCommand(std::string_view word) {
  const bool long_name = word.size() > 1 && word[0] == '\\';
  if (long_name) word.remove_prefix(1);
  for (const CommandInfo& c : kCommands) {
    if (long_name ? word == c.long_name : word.size() == 1 && word[0] == c.short_name) return &c;
  }
  return nullptr;
}

// The label of each value of a get in extended replies, as Hamlib's
// rigctld prints them.
std::vector<std::string> Labels(Verb verb) {
  switch (verb) {
    case Verb::GetFreq: return {"Frequency"};
    case Verb::GetVfo: return {"VFO"};
    case Verb::GetSplitVfo: return {"Split", "TX VFO"};
    case Verb::GetMem: return {"Memory#"};
    case Verb::ChkVfo: return {"ChkVFO"};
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
enum class VfoName { A, B, Memory, VfoMode, Current, Invalid };

VfoName ParseVfo(std::string_view s) {
  if (SameWord(s, "VFOA") || SameWord(s, "Main")) return VfoName::A;
  if (SameWord(s, "VFOB") || SameWord(s, "Sub")) return VfoName::B;
  if (SameWord(s, "MEM")) return VfoName::Memory;
  if (SameWord(s, "VFO")) return VfoName::VfoMode;
  if (SameWord(s, "currVFO")) return VfoName::Current;
  return VfoName::Invalid;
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

bool FuncState(Func f, const RigState& s) { return f == Func::Lock ? s.lock : s.clarifier; }

// One toggling block, sent while `wrong` says the state is not yet there.
Plan TogglePlan(Opcode opcode, std::function<bool(const RigState&)> reached) {
  Plan p;
  p.next = [opcode, reached](const RigState& s, bool*) -> std::optional<RigBlock> {
    if (reached(s)) return std::nullopt;
    return CommandBlock(opcode);
  };
  p.reached = std::move(reached);
  return p;
}

// A block sent exactly once, whatever the state.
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
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size()) break;
    const size_t start = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    words.push_back(line.substr(start, i - start));
  }
  std::vector<Command> out;
  if (!words.empty() && words[0][0] == '#') return out;  // a comment
  size_t w = 0;
  while (w < words.size()) {
    std::string_view word = words[w++];
    Command c;
    if (word.size() > 1 && (word[0] == '+' || word[0] == ';' || word[0] == '|' || word[0] == ',')) {
      c.separator = word[0] == '+' ? '\n' : word[0];
      word.remove_prefix(1);
    }
    const CommandInfo* info = FindCommand(word);
    if (!info) {
      c.name = std::string(word.substr(0, 64));
      c.error = Status::NotImplemented;
      out.push_back(std::move(c));
      return out;
    }
    c.verb = info->verb;
    c.name = info->long_name;
    if (info->arity < 0) {
      // The rest of the line is the argument.
      while (w < words.size()) c.args.emplace_back(words[w++]);
    } else {
      for (int a = 0; a < info->arity && w < words.size(); ++a) c.args.emplace_back(words[w++]);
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
    return out;
  }
  const char sep = command.separator;
  std::string out = command.name + ":";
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

std::string DumpStateText() {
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
  line("targetable_vfo=0x0");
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

RigBlock FrequencyBlock(uint32_t tens_of_hz) {
  RigBlock b{};
  uint32_t v = tens_of_hz;
  for (int i = 0; i < 4; ++i) {
    const uint32_t pair = v % 100;
    v /= 100;
    b[i] = static_cast<uint8_t>((pair / 10) << 4 | (pair % 10));
  }
  b[4] = static_cast<uint8_t>(Opcode::SetFrequency);
  return b;
}

RigBlock CommandBlock(Opcode opcode) { return {0, 0, 0, 0, static_cast<uint8_t>(opcode)}; }

Action Evaluate(const Command& command, const RigState& state) {
  if (command.error != Status::Ok) return Answer(Error(command.error));
  const auto& args = command.args;
  switch (command.verb) {
    case Verb::GetFreq:
      return Answer(Values(command.verb, {std::to_string(static_cast<uint64_t>(state.Operating()) * 10)}));
    case Verb::GetVfo:
      return Answer(Values(command.verb, {state.mode == Mode::Memory ? "MEM" : VfoText(state.active)}));
    case Verb::GetSplitVfo: {
      std::string tx = state.split ? VfoText(Other(state.active))
                                   : (state.mode == Mode::Memory ? "MEM" : VfoText(state.active));
      return Answer(Values(command.verb, {state.split ? "1" : "0", tx}));
    }
    case Verb::GetFunc: {
      const Func f = ParseFunc(args[0]);
      if (f == Func::Other) return Answer(Error(Status::NotAvailable));
      return Answer(Values(command.verb, {FuncState(f, state) ? "1" : "0"}));
    }
    case Verb::GetMem:
      return Answer(Values(command.verb, {std::to_string(state.channel)}));
    case Verb::ChkVfo:
      return Answer(Values(command.verb, {"0"}));
    case Verb::DumpState: {
      std::string text = DumpStateText();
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
      return Carry(OncePlan(
          FrequencyBlock(f), [](const RigState& s) { return s.mode == Mode::Memory; },
          [f](const RigState& s) { return s.mode == Mode::Vfo && s.ActiveVfo() == f; }));
    }
    case Verb::SetVfo: {
      const VfoName v = ParseVfo(args[0]);
      switch (v) {
        case VfoName::Invalid: return Answer(Error(Status::InvalidVfo));
        case VfoName::Current: return Answer(Reply{});
        case VfoName::Memory:
          return Carry(TogglePlan(Opcode::MrVfo, [](const RigState& s) { return s.mode == Mode::Memory; }));
        case VfoName::VfoMode:
          return Carry(TogglePlan(Opcode::MrVfo, [](const RigState& s) { return s.mode == Mode::Vfo; }));
        case VfoName::A:
        case VfoName::B: {
          const Vfo want = v == VfoName::A ? Vfo::A : Vfo::B;
          Plan p;
          p.reached = [want](const RigState& s) { return s.mode == Mode::Vfo && s.active == want; };
          p.next = [want](const RigState& s, bool*) -> std::optional<RigBlock> {
            if (s.mode == Mode::Memory) return CommandBlock(Opcode::MrVfo);
            if (s.active != want) return CommandBlock(Opcode::VfoAB);
            return std::nullopt;
          };
          return Carry(std::move(p));
        }
      }
      return Answer(Error(Status::InvalidVfo));
    }
    case Verb::SetSplitVfo: {
      const auto on = ParseInt(args[0]);
      if (!on) return Answer(Error(Status::InvalidParameter));
      const VfoName tx = ParseVfo(args[1]);
      if (tx == VfoName::Invalid) return Answer(Error(Status::InvalidVfo));
      if (*on == 0)
        return Carry(TogglePlan(Opcode::Split, [](const RigState& s) { return !s.split; }));
      // The rig transmits on the VFO that is not active.
      if (tx != VfoName::A && tx != VfoName::B) return Answer(Error(Status::InvalidVfo));
      const Vfo tx_vfo = tx == VfoName::A ? Vfo::A : Vfo::B;
      if (state.active == tx_vfo) return Answer(Error(Status::InvalidVfo));
      Plan p;
      p.reached = [tx_vfo](const RigState& s) { return s.split && s.active != tx_vfo; };
      p.next = [tx_vfo](const RigState& s, bool* refused) -> std::optional<RigBlock> {
        if (s.active == tx_vfo) {
          *refused = true;
          return std::nullopt;
        }
        if (!s.split) return CommandBlock(Opcode::Split);
        return std::nullopt;
      };
      return Carry(std::move(p));
    }
    case Verb::SetFunc: {
      const Func f = ParseFunc(args[0]);
      if (f == Func::Other) return Answer(Error(Status::NotAvailable));
      const auto value = ParseInt(args[1]);
      if (!value) return Answer(Error(Status::InvalidParameter));
      const bool want = *value != 0;
      return Carry(TogglePlan(f == Func::Lock ? Opcode::DialLock : Opcode::Clarifier,
                              [f, want](const RigState& s) { return FuncState(f, s) == want; }));
    }
    case Verb::VfoOp: {
      for (const OpInfo& op : kOps) {
        if (SameWord(args[0], op.name))
          return Carry(OncePlan(CommandBlock(op.opcode), nullptr, [](const RigState&) { return true; }));
      }
      return Answer(Error(Status::NotAvailable));
    }
  }
  return Answer(Error(Status::NotImplemented));
}

Session::Session(RigAccess& rig, std::string source, Writer write)
    : rig_(rig), source_(std::move(source)), write_(std::move(write)) {}

Session::~Session() {
  if (in_flight_ != 0) rig_.Cancel(in_flight_);
}

void Session::FeedLine(std::string_view line) {
  auto commands = ParseLine(line);
  pending_.assign(commands.rbegin(), commands.rend());
  RunPending();
}

bool Session::Resume() {
  if (in_flight_ != 0 || pending_.empty()) return false;
  RunPending();
  return true;
}

void Session::RunPending() {
  while (in_flight_ == 0 && !closing_ && !pending_.empty()) {
    Command c = std::move(pending_.back());
    pending_.pop_back();
    Action a = Evaluate(c, rig_.TrackedState());
    if (a.plan) {
      if (!rig_.LineUp()) {
        write_(FormatReply(c, Error(Status::IoError)));
        continue;
      }
      Start(c, std::move(*a.plan));
      continue;
    }
    write_(FormatReply(c, *a.reply));
    if (a.close) {
      closing_ = true;
      pending_.clear();
    }
  }
}

void Session::Start(const Command& command, Plan plan) {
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
  r.done = [this, progress, command, reached = plan.reached](bool carried_out, const RigState& s) {
    progress->finished = true;
    Finish(command, carried_out, progress->refused, reached(s));
  };
  const uint64_t id = rig_.Submit(std::move(r));
  if (id == 0) {
    write_(FormatReply(command, Error(Status::Busy)));
    return;
  }
  // The request may have been done already, inside Submit.
  if (!progress->finished) in_flight_ = id;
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
