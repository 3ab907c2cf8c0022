#include "host/rigctld/rigctld_commands.h"

#include <charconv>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace host::rigctld {

namespace {

using rigsim::FrequencyBlock;
using rigsim::Mode;
using rigsim::Opcode;
using rigsim::RigState;
using rigsim::Vfo;

// The values of a get, each with its label from the command's row.
Reply Values(const Command& command, std::vector<std::string> values) {
  Reply r;
  const auto& labels = command.row->labels;
  for (size_t i = 0; i < values.size(); ++i) {
    const char* label = i < labels.size() && labels[i] ? labels[i] : "";
    r.values.emplace_back(label, std::move(values[i]));
  }
  return r;
}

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

std::string VfoWord(const Selection& s) {
  if (s.mode == Mode::Memory) return "MEM";
  return s.vfo ? VfoText(*s.vfo) : "VFO";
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

// Blanks between words; a line's end is not in the line.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The prefixes that ask for an extended reply.
bool IsPrefix(char c) { return c == '+' || c == ';' || c == '|' || c == ','; }

// The handlers, in the order of the table's rows.

Action GetFreq(const Command& command, const CommandContext& context) {
  const RigState& s = context.view;
  const Target t = Resolve(command.vfo, s);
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
    case Target::Kind::Invalid: return Answer(Error(Status::InvalidVfo));
  }
  if (!f) return Answer(Error(Status::NotAvailable));
  return Answer(Values(command, {std::to_string(static_cast<uint64_t>(*f) * 10)}));
}

Action SetFreq(const Command& command, const CommandContext& context) {
  const auto tens = ParseFrequency(command.args[0]);
  if (!tens) return Answer(Error(Status::InvalidParameter));
  const uint32_t f = *tens;
  const Target target = Resolve(command.vfo, context.view);
  // The rig ignores 0A in memory mode: not worth the line's time.
  auto in_memory = [](const RigState& s) { return s.KnownMode() == Mode::Memory; };
  if (target.kind == Target::Kind::Other) {
    if (target.selection.mode == Mode::Memory) return Answer(Error(Status::Rejected));
    const auto vfo = target.selection.vfo;
    return OnTarget(command.vfo, context.view,
                    SingleBlockPlan(FrequencyBlock(f), in_memory, [f, vfo](const RigState& s) {
                      return vfo ? s.KnownVfo(*vfo) == f : s.KnownActiveVfo() == f;
                    }));
  }
  return OnTarget(command.vfo, context.view, SingleBlockPlan(FrequencyBlock(f), in_memory, [f](const RigState& s) {
                    return s.KnownMode() != Mode::Memory && s.KnownActiveVfo() == f;
                  }));
}

// A selection is answered from the rig as tracked, not as the client's
// held selection shows it: it replaces that one.
Action SetVfo(const Command& command, const CommandContext& context) {
  Action a;
  switch (ParseVfo(command.args[0])) {
    case VfoName::A: a.selection = Selection{Mode::Vfo, Vfo::A}; break;
    case VfoName::B: a.selection = Selection{Mode::Vfo, Vfo::B}; break;
    case VfoName::Memory: a.selection = Selection{Mode::Memory, std::nullopt}; break;
    case VfoName::VfoMode: a.selection = Selection{Mode::Vfo, std::nullopt}; break;
    case VfoName::Current: break;
    case VfoName::Transmit: {
      const Target t = Resolve(command.args[0], context.tracked);
      if (t.kind == Target::Kind::Unknown) return Answer(Error(Status::Rejected));
      if (t.kind == Target::Kind::Other) a.selection = t.selection;
      break;
    }
    case VfoName::Invalid:
    case VfoName::NotAVfo:
      return Answer(Error(Status::InvalidVfo));
  }
  return a;
}

Action GetVfo(const Command& command, const CommandContext& context) {
  const auto selection = CurrentSelection(context.view);
  if (!selection) return Answer(Error(Status::NotAvailable));
  return Answer(Values(command, {VfoWord(*selection)}));
}

Action SetSplitVfo(const Command& command, const CommandContext& context) {
  const auto on = ParseInt(command.args[0]);
  if (!on) return Answer(Error(Status::InvalidParameter));
  const VfoName tx = ParseVfo(command.args[1]);
  if (tx == VfoName::Invalid || tx == VfoName::NotAVfo) return Answer(Error(Status::InvalidVfo));
  const Switch split = [](const RigState& s) { return s.KnownSplit(); };
  if (*on == 0) return SendToRig(TogglePlan(Opcode::Split, split, false));
  // The rig transmits on the VFO that is not active.
  if (tx != VfoName::A && tx != VfoName::B) return Answer(Error(Status::InvalidVfo));
  const Vfo tx_vfo = tx == VfoName::A ? Vfo::A : Vfo::B;
  const auto active = context.view.KnownActive();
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
  return SendToRig(std::move(p));
}

Action GetSplitVfo(const Command& command, const CommandContext& context) {
  const RigState& state = context.view;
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
  return Answer(Values(command, {*split ? "1" : "0", tx}));
}

// The frequency the rig transmits on with split on: the VFO that is not
// active. Set there and back, A/B, the frequency, A/B, decided when the
// line is free (the VFO not active then) and kept together, so that
// nothing meant for the receive VFO lands on the transmit one between.
// Nothing is sent when the transmit VFO is known, from what was sent, to
// hold the frequency already: programs set it again at every change of
// theirs.
Plan SplitFrequencyPlan(uint32_t f) {
  struct Progress {
    int phase = 0;  // 0: to the transmit VFO, 1: the frequency, 2: back, 3: done
    Vfo rx = Vfo::A;
  };
  auto pr = std::make_shared<Progress>();
  auto rx_of = [pr](const RigState& s) { return pr->phase > 0 ? std::optional(pr->rx) : s.KnownActive(); };
  Plan p;
  p.next = [pr, f](const RigState& s, bool* refused) -> std::optional<RigBlock> {
    const auto active = s.KnownActive();
    switch (pr->phase) {
      case 0:
        if (s.KnownMode() != Mode::Vfo || !active) break;
        pr->rx = *active;
        pr->phase = 1;
        return rigsim::CommandBlock(Opcode::VfoAB);
      case 1:
        if (active != Other(pr->rx)) break;  // the A/B was not read as sent
        pr->phase = 2;
        return FrequencyBlock(f);
      case 2:
        // Back to the receive VFO, whatever became of the frequency.
        if (active != Other(pr->rx)) break;
        pr->phase = 3;
        return rigsim::CommandBlock(Opcode::VfoAB);
      default:
        return std::nullopt;
    }
    *refused = true;
    return std::nullopt;
  };
  p.reached = [f, rx_of](const RigState& s) {
    const auto rx = rx_of(s);
    if (!rx || s.KnownMode() != Mode::Vfo || s.KnownActive() != *rx) return false;
    // Known from what was sent, not only stated or believed.
    const auto tx = static_cast<size_t>(Other(*rx));
    return s.known.vfo[tx] == rigsim::Knowledge::Known && s.vfo[tx] == f;
  };
  p.for_a_state = true;
  return p;
}

Action SetSplitFreq(const Command& command, const CommandContext& context) {
  const auto tens = ParseFrequency(command.args[0]);
  if (!tens) return Answer(Error(Status::InvalidParameter));
  if (command.vfo && Resolve(command.vfo, context.tracked).kind == Target::Kind::Invalid)
    return Answer(Error(Status::InvalidVfo));
  const RigState& s = context.tracked;
  // In memory mode the rig ignores 0A, as for F; and A/B toggles: with the
  // mode or the VFO unknown nobody can tell where a press would leave the
  // rig.
  if (s.KnownMode() != Mode::Vfo || !s.KnownActive()) return Answer(Error(Status::Rejected));
  return SendToRig(SplitFrequencyPlan(*tens));
}

// From the rig as tracked: a client's selection of the transmit VFO, held
// for its read, does not make the other VFO the transmit one.
Action GetSplitFreq(const Command& command, const CommandContext& context) {
  const RigState& s = context.tracked;
  if (command.vfo && Resolve(command.vfo, s).kind == Target::Kind::Invalid) return Answer(Error(Status::InvalidVfo));
  const auto active = s.KnownActive();
  if (s.KnownMode() == Mode::Memory || !active) return Answer(Error(Status::NotAvailable));
  const auto f = s.KnownVfo(Other(*active));
  if (!f) return Answer(Error(Status::NotAvailable));
  return Answer(Values(command, {std::to_string(static_cast<uint64_t>(*f) * 10)}));
}

// The rig's mode is set on its front panel and cannot be told over CAT.
// Hamlib's own server with this rig's backend answers the split mode "not
// implemented" (-4) and the mode "not available" (-11); so does this one,
// so that a program set up against either sees the same.
Action SplitModeNotImplemented(const Command&, const CommandContext&) {
  return Answer(Error(Status::NotImplemented));
}

Action SetFunc(const Command& command, const CommandContext&) {
  const Func f = ParseFunc(command.args[0]);
  if (f == Func::Other) return Answer(Error(Status::NotAvailable));
  const auto value = ParseInt(command.args[1]);
  if (!value) return Answer(Error(Status::InvalidParameter));
  Action a = SendToRig(TogglePlan(f == Func::Lock ? Opcode::DialLock : Opcode::Clarifier,
                                 [f](const RigState& s) { return FuncState(f, s); }, *value != 0));
  a.on_client_vfo = false;  // the whole rig's
  return a;
}

Action GetFunc(const Command& command, const CommandContext& context) {
  const Func f = ParseFunc(command.args[0]);
  if (f == Func::Other) return Answer(Error(Status::NotAvailable));
  const auto on = FuncState(f, context.view);
  if (!on) return Answer(Error(Status::NotAvailable));
  return Answer(Values(command, {*on ? "1" : "0"}));
}

Action VfoOp(const Command& command, const CommandContext& context) {
  for (const OpInfo& op : kOps) {
    if (!SameWord(command.args[0], op.name)) continue;
    Plan p = SingleBlockPlan(rigsim::CommandBlock(op.opcode), nullptr, [](const RigState&) { return true; });
    // A/B is the rig's own; the others act on the active VFO.
    if (op.opcode == Opcode::VfoAB) {
      Action a = SendToRig(std::move(p));
      a.on_client_vfo = false;
      a.changes_vfo = true;
      return a;
    }
    return OnTarget(command.vfo, context.view, std::move(p));
  }
  return Answer(Error(Status::NotAvailable));
}

Action GetMem(const Command& command, const CommandContext& context) {
  const auto ch = context.view.KnownChannel();
  if (!ch) return Answer(Error(Status::NotAvailable));
  return Answer(Values(command, {std::to_string(*ch)}));
}

Action DumpState(const Command& command, const CommandContext& context) {
  std::string text = DumpStateText(context.mode);
  text.pop_back();  // the reply puts the last line end
  return Answer(Values(command, {std::move(text)}));
}

Action ChkVfo(const Command& command, const CommandContext& context) {
  return Answer(Values(command, {context.mode.vfo_arguments ? "1" : "0"}));
}

// Hamlib's own lock of a rig against changes from its clients, which this
// server never sets. Hamlib 4.5's client takes an error here as "locked"
// and then skips its set_mode requests unsaid.
Action GetLockMode(const Command& command, const CommandContext&) {
  Reply r = Values(command, {"0"});
  r.report_after_values = true;
  return Answer(std::move(r));
}

Action Quit(const Command&, const CommandContext&) { return Answer(Reply{}); }

// The client's own dialect: 1 for Hamlib's VFO mode, 0 for plain. Hamlib's
// server switches the connection and answers -11 for a rig whose backend
// has no VFO option of its own, this one among them; here the switch is
// answered as what it is, done.
Action SetVfoOpt(const Command& command, const CommandContext& context) {
  const auto on = ParseInt(command.args[0]);
  if (!on || (*on != 0 && *on != 1)) return Answer(Error(Status::InvalidParameter));
  Action a;
  a.dialect = context.mode;
  a.dialect->vfo_arguments = *on == 1;
  return a;
}

Action NotAvailable(const Command&, const CommandContext&) { return Answer(Error(Status::NotAvailable)); }

constexpr bool kVfo = true;
constexpr bool kNoVfo = false;

// Hamlib's commands: the ones this rig serves, and the rest so that they
// answer "not available" and a line holding several stays in step.
constexpr CommandRow kCommands[] = {
    {'F', "set_freq", 1, kVfo, {}, Effect::Tunes, SetFreq},
    {'f', "get_freq", 0, kVfo, {"Frequency"}, Effect::Reads, GetFreq},
    {'V', "set_vfo", 1, kNoVfo, {}, Effect::Selects, SetVfo},
    {'v', "get_vfo", 0, kNoVfo, {"VFO"}, Effect::ReadsVfo, GetVfo},
    {'S', "set_split_vfo", 2, kVfo, {}, Effect::Sets, SetSplitVfo},
    {'s', "get_split_vfo", 0, kVfo, {"Split", "TX VFO"}, Effect::Reads, GetSplitVfo},
    {'U', "set_func", 2, kVfo, {}, Effect::Sets, SetFunc},
    {'u', "get_func", 1, kVfo, {}, Effect::Reads, GetFunc},
    {'G', "vfo_op", 1, kVfo, {}, Effect::Sets, VfoOp},
    {'e', "get_mem", 0, kVfo, {"Memory#"}, Effect::Reads, GetMem},
    {0, "dump_state", 0, kNoVfo, {}, Effect::Answers, DumpState},
    {0, "chk_vfo", 0, kNoVfo, {"ChkVFO"}, Effect::Answers, ChkVfo},
    {0, "set_vfo_opt", 1, kNoVfo, {}, Effect::Dialect, SetVfoOpt},
    {0, "get_lock_mode", 0, kNoVfo, {"Locked"}, Effect::Answers, GetLockMode},
    {'q', "quit", 0, kNoVfo, {}, Effect::Ends, Quit},
    {'Q', "quit", 0, kNoVfo, {}, Effect::Ends, Quit},
    {'M', "set_mode", 2, kVfo, {}, Effect::Answers, NotAvailable},
    {'m', "get_mode", 0, kVfo, {}, Effect::Answers, NotAvailable},
    {'I', "set_split_freq", 1, kVfo, {}, Effect::SetsRig, SetSplitFreq},
    {'i', "get_split_freq", 0, kVfo, {"TX Frequency"}, Effect::Answers, GetSplitFreq},
    {'X', "set_split_mode", 2, kVfo, {}, Effect::Answers, SplitModeNotImplemented},
    {'x', "get_split_mode", 0, kVfo, {}, Effect::Answers, SplitModeNotImplemented},
    {'K', "set_split_freq_mode", 3, kVfo, {}, Effect::Answers, NotAvailable},
    {'k', "get_split_freq_mode", 0, kVfo, {}, Effect::Answers, NotAvailable},
    {'N', "set_ts", 1, kVfo, {}, Effect::Answers, NotAvailable},
    {'n', "get_ts", 0, kVfo, {}, Effect::Answers, NotAvailable},
    {'L', "set_level", 2, kVfo, {}, Effect::Answers, NotAvailable},
    {'l', "get_level", 1, kVfo, {}, Effect::Answers, NotAvailable},
    {'P', "set_parm", 2, kVfo, {}, Effect::Answers, NotAvailable},
    {'p', "get_parm", 1, kVfo, {}, Effect::Answers, NotAvailable},
    {'g', "scan", 2, kVfo, {}, Effect::Answers, NotAvailable},
    {'A', "set_trn", 1, kVfo, {}, Effect::Answers, NotAvailable},
    {'a', "get_trn", 0, kVfo, {}, Effect::Answers, NotAvailable},
    {'R', "set_rptr_shift", 1, kVfo, {}, Effect::Answers, NotAvailable},
    {'r', "get_rptr_shift", 0, kVfo, {}, Effect::Answers, NotAvailable},
    {'O', "set_rptr_offs", 1, kVfo, {}, Effect::Answers, NotAvailable},
    {'o', "get_rptr_offs", 0, kVfo, {}, Effect::Answers, NotAvailable},
    {'C', "set_ctcss_tone", 1, kVfo, {}, Effect::Answers, NotAvailable},
    {'c', "get_ctcss_tone", 0, kVfo, {}, Effect::Answers, NotAvailable},
    {'D', "set_dcs_code", 1, kVfo, {}, Effect::Answers, NotAvailable},
    {'d', "get_dcs_code", 0, kVfo, {}, Effect::Answers, NotAvailable},
    {'J', "set_rit", 1, kVfo, {}, Effect::Answers, NotAvailable},
    {'j', "get_rit", 0, kVfo, {}, Effect::Answers, NotAvailable},
    {'Z', "set_xit", 1, kVfo, {}, Effect::Answers, NotAvailable},
    {'z', "get_xit", 0, kVfo, {}, Effect::Answers, NotAvailable},
    {'T', "set_ptt", 1, kVfo, {}, Effect::Answers, NotAvailable},
    {'t', "get_ptt", 0, kVfo, {}, Effect::Answers, NotAvailable},
    {'E', "set_mem", 1, kVfo, {}, Effect::Answers, NotAvailable},
    {'H', "set_channel", kRestOfLine, kVfo, {}, Effect::Answers, NotAvailable},
    {'h', "get_channel", 1, kVfo, {}, Effect::Answers, NotAvailable},
    {'B', "set_bank", 1, kVfo, {}, Effect::Answers, NotAvailable},
    {'_', "get_info", 0, kNoVfo, {}, Effect::Answers, NotAvailable},
    {'Y', "set_ant", 2, kVfo, {}, Effect::Answers, NotAvailable},
    {'y', "get_ant", 1, kVfo, {}, Effect::Answers, NotAvailable},
    {'b', "send_morse", kRestOfLine, kVfo, {}, Effect::Answers, NotAvailable},
    {'w', "send_cmd", kRestOfLine, kNoVfo, {}, Effect::Answers, NotAvailable},
    {'W', "send_cmd_rx", kRestOfLine, kNoVfo, {}, Effect::Answers, NotAvailable},
    {'*', "reset", 1, kNoVfo, {}, Effect::Answers, NotAvailable},
    {'1', "dump_caps", 0, kNoVfo, {}, Effect::Answers, NotAvailable},
    {'3', "dump_conf", 0, kNoVfo, {}, Effect::Answers, NotAvailable},
    {'2', "power2mW", 3, kNoVfo, {}, Effect::Answers, NotAvailable},
    {'4', "mW2power", 3, kNoVfo, {}, Effect::Answers, NotAvailable},
    {0, "set_powerstat", 1, kNoVfo, {}, Effect::Answers, NotAvailable},
    {0, "get_powerstat", 0, kNoVfo, {}, Effect::Answers, NotAvailable},
    {0, "get_dcd", 0, kVfo, {}, Effect::Answers, NotAvailable},
    {0, "send_dtmf", 1, kVfo, {}, Effect::Answers, NotAvailable},
    {0, "recv_dtmf", 0, kVfo, {}, Effect::Answers, NotAvailable},
    {0, "get_vfo_info", 1, kNoVfo, {}, Effect::Answers, NotAvailable},
    {0, "get_rig_info", 0, kNoVfo, {}, Effect::Answers, NotAvailable},
    {0, "get_vfo_list", 0, kNoVfo, {}, Effect::Answers, NotAvailable},
    {0, "get_modes", 0, kNoVfo, {}, Effect::Answers, NotAvailable},
    {0, "get_clock", 0, kNoVfo, {}, Effect::Answers, NotAvailable},
    {0, "set_clock", 1, kNoVfo, {}, Effect::Answers, NotAvailable},
    {0, "set_lock_mode", 1, kNoVfo, {}, Effect::Answers, NotAvailable},
    {0, "send_voice_mem", 1, kVfo, {}, Effect::Answers, NotAvailable},
    {0, "stop_morse", 0, kVfo, {}, Effect::Answers, NotAvailable},
    {0, "halt", 0, kNoVfo, {}, Effect::Answers, NotAvailable},  // ends Hamlib's rigctld; never this program
};

}  // namespace

const CommandRow* FindShortCommand(char c) {
  for (const CommandRow& row : kCommands)
    if (row.short_name != 0 && row.short_name == c) return &row;
  return nullptr;
}

const CommandRow* FindLongCommand(std::string_view name) {
  for (const CommandRow& row : kCommands)
    if (name == row.long_name) return &row;
  return nullptr;
}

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
    const CommandRow* info = nullptr;
    if (line[i] == '\\') {
      name = word();
      info = FindLongCommand(name.substr(1));
    } else {
      // One character: what follows it, blank or not, is the next thing.
      name = line.substr(i, 1);
      ++i;
      info = FindShortCommand(name[0]);
    }
    if (!info) {
      c.name = std::string(name.substr(0, 64));
      c.error = Status::NotImplemented;
      out.push_back(std::move(c));
      return out;
    }
    c.row = info;
    c.name = info->long_name;
    if (info->takes_vfo) {
      const size_t before = i;
      const std::string_view w = word();
      if (!w.empty() && ParseVfo(w) != VfoName::NotAVfo)
        c.vfo = std::string(w);
      else
        i = before;
    }
    if (info->arity == kRestOfLine) {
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

Action Evaluate(const Command& command, const CommandContext& context) {
  if (command.error != Status::Ok) return Answer(Error(command.error));
  if (!command.row) return Answer(Error(Status::NotImplemented));
  return command.row->handler(command, context);
}

}  // namespace host::rigctld
