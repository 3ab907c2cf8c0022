/*
 * Plays the rig's side of the CAT line: it turns bytes into five-byte blocks, applies them to a
 * RigState and renders the result as text. Feed() gathers bytes in partial_ and hands a full block
 * to Execute(), which decodes it with DecodeBlock(), changes state_ and passes an Event to
 * Report() for the handler and the bounded history. Each value in the state has a Knowledge level
 * beside it, and a command has to keep the two in step, since the texts show a value only as far
 * as its level allows. Time comes in from the caller, and AdvanceTo() drops a block left
 * unfinished past its deadline.
 */
#include "rigsim/ft757_model.h"

#include <algorithm>
#include <cstdio>

namespace rigsim {

namespace {

const char* OnOff(bool on) { return on ? "ON" : "OFF"; }
char VfoLetter(Vfo v) { return v == Vfo::A ? 'A' : 'B'; }

// The words for what is not known.
constexpr const char* kUnknownText = "?";
// Eight characters, as wide as "14.20000", so Column9() can treat it like a formatted frequency.
constexpr const char* kUnknownColumn = "--.-----";

// What only is remembered carries this behind it: the rig may have been
// turned by hand since.
constexpr char kRememberedMark = '~';
std::string Mark(Knowledge k) { return k == Knowledge::Remembered ? std::string(1, kRememberedMark) : std::string(); }

std::string ChannelText(int channel) { return "CH " + std::to_string(channel); }
std::string ChannelText(const RigState& s) {
  return Usable(s.known.channel) ? ChannelText(s.channel) + Mark(s.known.channel) : std::string("CH ") + kUnknownText;
}
std::string OnOffText(bool on, Knowledge k) { return Usable(k) ? OnOff(on) + Mark(k) : kUnknownText; }
std::string VfoText(const RigState& s) {
  return std::string("VFO ") +
         (Usable(s.known.active) ? std::string(1, VfoLetter(s.active)) + Mark(s.known.active) : kUnknownText);
}
std::string FrequencyText(uint32_t f, Knowledge k) { return Usable(k) ? FormatFrequency(f) + Mark(k) : kUnknownText; }

// Indexes both vfo and known.vfo. PanelLines() labels element 0 as A and element 1 as B, so the
// values of Vfo have to keep that order.
constexpr int ActiveIndex(const RigState& s) { return static_cast<int>(s.active); }

// How much is known of what the rig is tuned to, as KnownOperating() takes
// it: remembered when what it rests on is.
Knowledge OperatingKnowledge(const RigState& s) {
  const RigKnowledge& k = s.known;
  if (!s.KnownOperating()) return Knowledge::Unknown;
  // In memory mode the frequency rests on three things: that the mode is right, that the channel
  // is right, and that the channel's content is right. One remembered link makes the whole
  // remembered. Indexing by channel is in range here because KnownOperating() has already checked
  // it.
  if (Usable(k.mode) && s.mode == Mode::Memory) {
    for (Knowledge x : {k.mode, k.channel, k.memory[s.channel]})
      if (x == Knowledge::Remembered) return x;
    return Knowledge::Known;
  }
  return k.vfo[ActiveIndex(s)] == Knowledge::Remembered ? Knowledge::Remembered : Knowledge::Known;
}

// Trailing blanks go first, so they don't count against the width. A negative width means no cut.
std::string Fit(std::string s, int width) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  if (width >= 0 && s.size() > static_cast<size_t>(width)) s.resize(static_cast<size_t>(width));
  return s;
}

// Right-aligned in eight columns: "14.20000", " 7.00000", "--.-----", and
// a ninth for the mark of what is remembered: "14.20000~", or a blank.
std::string Column9(uint32_t f, Knowledge k = Knowledge::Known) {
  // Seven megahertz is 700000, formatted as "7.00000"; one blank in front brings it to eight. The
  // ninth character is added in every case, so columns line up with or without a mark.
  std::string s = Usable(k) ? FormatFrequency(f) : kUnknownColumn;
  if (s.size() < 8) s.insert(0, 8 - s.size(), ' ');
  return s + (k == Knowledge::Remembered ? kRememberedMark : ' ');
}

// " SPLIT" on, " split" off, " split?" unknown, " split~" remembered.
std::string Flag(const char* upper, bool on, Knowledge k) {
  // An unknown switch is written in lower case whatever its placeholder value says, and the
  // question mark tells it from one that is off.
  std::string word = upper;
  if (!Usable(k) || !on)
    for (char& c : word)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Appended, not " " + a temporary: GCC 12 warns falsely there (-Wrestrict).
  return std::string(" ").append(Usable(k) ? word + Mark(k) : word + kUnknownText);
}

}  // namespace

// Does not ask whether known.active is usable: the element at the active index stands for the
// active VFO even while its letter is unknown. KnownVfo() asks by letter and so needs both.
std::optional<uint32_t> RigState::KnownActiveVfo() const {
  if (!Usable(known.vfo[ActiveIndex(*this)])) return std::nullopt;
  return ActiveVfo();
}

std::optional<uint32_t> RigState::KnownVfo(Vfo v) const {
  const int i = static_cast<int>(v);
  if (!Usable(known.active) || !Usable(known.vfo[i])) return std::nullopt;
  return vfo[i];
}

// The range test has to come before known.memory is indexed.
std::optional<uint32_t> RigState::KnownMemory(int ch) const {
  if (ch < 0 || ch >= kMemoryChannels || !Usable(known.memory[ch])) return std::nullopt;
  return memory[ch];
}

bool RigState::AnyRemembered() const {
  const RigKnowledge& k = known;
  auto remembered = [](Knowledge x) { return x == Knowledge::Remembered; };
  return std::any_of(k.vfo.begin(), k.vfo.end(), remembered) ||
         std::any_of(k.memory.begin(), k.memory.end(), remembered) ||
         std::ranges::any_of(std::array{k.active, k.mode, k.channel, k.split, k.lock, k.clarifier}, remembered);
}

// In memory mode with an unknown channel there is no answer, since s.channel is then a
// placeholder. With an unknown mode the active VFO answers.
std::optional<uint32_t> RigState::KnownOperating() const {
  if (Usable(known.mode) && mode == Mode::Memory)
    return Usable(known.channel) ? KnownMemory(channel) : std::nullopt;
  return KnownActiveVfo();
}

RigState StartOfSimulator(const SwitchStatement& stated) {
  RigState s;
  if (stated.active) s.active = *stated.active;
  if (stated.mode) s.mode = *stated.mode;
  if (stated.channel) s.channel = *stated.channel;
  if (stated.split) s.split = *stated.split;
  if (stated.lock) s.lock = *stated.lock;
  if (stated.clarifier) s.clarifier = *stated.clarifier;
  return s;
}

RigState StartOfRealRig(const SwitchStatement& stated) {
  // The values are the simulator's as placeholders; only the knowledge says
  // what they are worth.
  RigState s = StartOfSimulator(stated);
  // Only switches can be stated. The frequencies and memories start unknown, and a set-frequency
  // block that is accepted is what first makes a VFO known.
  auto level = [](bool said) { return said ? Knowledge::Stated : Knowledge::Unknown; };
  RigKnowledge& k = s.known;
  k.vfo = {Knowledge::Unknown, Knowledge::Unknown};
  k.memory.fill(Knowledge::Unknown);
  k.active = level(stated.active.has_value());
  k.mode = level(stated.mode.has_value());
  k.channel = level(stated.channel.has_value());
  k.split = level(stated.split.has_value());
  k.lock = level(stated.lock.has_value());
  k.clarifier = level(stated.clarifier.has_value());
  return s;
}

std::string FormatFrequency(uint32_t tens_of_hz) {
  char buf[32];
  // The five padded digits keep zeros after the point: 700500 gives 7 and 500, printed as
  // "7.00500".
  std::snprintf(buf, sizeof buf, "%u.%05u", tens_of_hz / 100'000u, tens_of_hz % 100'000u);
  return buf;
}

std::string HexBytes(const uint8_t* bytes, size_t count) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
    if (i) s += ' ';
    s += buf;
  }
  return s;
}

std::string Event::Text() const {
  if (kind == EventKind::Dropped) return words;  // the words list the bytes
  std::string s = HexBytes(bytes.data(), bytes.size());
  if (!s.empty() && !words.empty()) s += "  ";
  return s + words;
}

Decoded DecodeBlock(const RigBlock& block) {
  Decoded d;
  const uint8_t op = block[kOpcodeAt];
  switch (static_cast<Opcode>(op)) {
    case Opcode::Split: d.words = "SPLIT"; break;
    case Opcode::MrVfo: d.words = "MR/VFO"; break;
    case Opcode::VfoToMemory: d.words = "V>M"; break;
    case Opcode::DialLock: d.words = "LOCK"; break;
    case Opcode::VfoAB: d.words = "A/B"; break;
    case Opcode::MemoryToVfo: d.words = "M>V"; break;
    case Opcode::Up500k: d.words = "UP"; break;
    case Opcode::Down500k: d.words = "DOWN"; break;
    case Opcode::Clarifier: d.words = "CLAR"; break;
    case Opcode::SwapVfoMemory: d.words = "V<>M"; break;
    case Opcode::SetFrequency: {
      // With bad BCD the opcode is still filled in below and only the frequency stays empty, so
      // Execute() reports the block as an ignored set-frequency and not as an unknown opcode.
      d.frequency = BlockFrequency(block);
      if (d.frequency) {
        d.words = "SET FREQ " + FormatFrequency(*d.frequency);
      } else {
        d.words = "SET FREQ bad BCD";
      }
      break;
    }
    default: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "unknown opcode %02X", op);
      d.words = buf;
      // Leaves before d.opcode is set; the empty opcode is how Execute() recognises an unknown
      // command.
      return d;
    }
  }
  d.opcode = static_cast<Opcode>(op);
  return d;
}

void Ft757Model::Feed(uint8_t byte, int64_t time, std::string_view from) {
  // Has to run before the new byte is stored. If three bytes are held and the fourth comes at or
  // after their deadline, the three are dropped and the fourth starts a new block.
  AdvanceTo(time);
  partial_.push_back(byte);
  last_byte_time_ = time;
  // Overwritten with each byte, so a block is credited to whoever sent its last byte.
  partial_from_.assign(from);
  if (partial_.size() == kBlockSize) {
    RigBlock block;
    std::copy(partial_.begin(), partial_.end(), block.begin());
    // Emptied before Execute(), so that nothing counts as held, and NextDeadline() gives kNever,
    // while the handler is told of the block.
    partial_.clear();
    Execute(block, time);
  }
}

int64_t Ft757Model::NextDeadline() const {
  if (partial_.empty()) return pc::kNever;
  // Counted from the latest byte, so each byte gives the block a fresh timeout.
  return last_byte_time_ + block_timeout_;
}

void Ft757Model::AdvanceTo(int64_t now) {
  const int64_t deadline = NextDeadline();
  if (deadline == pc::kNever || now < deadline) return;
  Event e;
  // The event carries the time the block ran out, not the possibly later time of this call.
  e.time = deadline;
  e.kind = EventKind::Dropped;
  e.words = "dropped " + HexBytes(partial_.data(), partial_.size());
  e.from = partial_from_;
  // The words above are built first because the move takes the bytes away. The clear() after it is
  // needed too: a moved-from container has no guaranteed content.
  e.bytes = std::move(partial_);
  partial_.clear();
  Report(std::move(e));
}

void Ft757Model::ReportLine(int64_t time, std::string words) {
  Event e;
  e.time = time;
  e.kind = EventKind::Line;
  e.words = std::move(words);
  Report(std::move(e));
}

void Ft757Model::Report(Event event) {
  ++version_;
  // The handler runs before the event is moved into the history, so it gets the event whole but
  // does not find it in recent_ yet. For a command, the state has already changed by then.
  if (handler_) handler_(event);
  recent_.push_back(std::move(event));
  while (recent_.size() > kHistory) recent_.pop_front();
}

void Ft757Model::Execute(const RigBlock& block, int64_t time) {
  const Decoded d = DecodeBlock(block);
  Event e;
  e.time = time;
  e.from = partial_from_;
  e.bytes.assign(block.begin(), block.end());
  // Turns the event into an ignored one. A case that calls this must not have touched the state or
  // its knowledge.
  auto ignore = [&](const std::string& why) {
    e.kind = EventKind::Ignored;
    e.words = d.words + " ignored: " + why;
  };
  RigState& s = state_;
  if (!d.opcode) {
    e.kind = EventKind::Unknown;
    e.words = d.words;
    Report(std::move(e));
    return;
  }
  e.kind = EventKind::Command;
  RigKnowledge& k = s.known;
  // Taken before the switch, so it names the VFO that was active when the block arrived.
  const int a = ActiveIndex(s);
  const bool mode_known = Usable(k.mode);
  const bool channel_known = Usable(k.channel);
  auto forget_memories = [&k] { k.memory.fill(Knowledge::Unknown); };
  switch (*d.opcode) {
    case Opcode::Split:
      // The value flips even when it is unknown, and the level stays: a switch stated as off is
      // now as surely on, and an unknown one is still unknown. The lock, the clarifier and the A/B
      // command work the same way.
      s.split = !s.split;
      e.words = "SPLIT " + OnOffText(s.split, k.split);
      break;
    case Opcode::MrVfo:
      s.mode = s.mode == Mode::Vfo ? Mode::Memory : Mode::Vfo;
      if (!mode_known)
        e.words = std::string("MR/VFO: ") + kUnknownText;
      else
        e.words = s.mode == Mode::Memory ? "MR/VFO: MR " + ChannelText(s) : "MR/VFO: " + VfoText(s);
      break;
    case Opcode::VfoToMemory:
      // In either mode; into whichever channel is selected.
      s.memory[s.channel] = s.ActiveVfo();
      // With the channel unknown, the write went to some channel that can't be named, so no memory
      // can be relied on afterwards.
      if (channel_known)
        k.memory[s.channel] = k.vfo[a];
      else
        forget_memories();
      e.words = "V>M " + ChannelText(s) + " " +
                FrequencyText(s.memory[s.channel], channel_known ? k.memory[s.channel] : Knowledge::Unknown);
      break;
    case Opcode::DialLock:
      s.lock = !s.lock;
      e.words = "LOCK " + OnOffText(s.lock, k.lock);
      break;
    case Opcode::VfoAB:
      // The VFOs keep their frequencies; which one is active changes.
      s.active = s.active == Vfo::A ? Vfo::B : Vfo::A;
      e.words = "A/B: " + VfoText(s);
      break;
    case Opcode::MemoryToVfo:
      s.ActiveVfo() = s.memory[s.channel];
      // The VFO becomes only as well known as its source. The memories keep their levels, since
      // copying out of one changes none of them.
      k.vfo[a] = channel_known ? k.memory[s.channel] : Knowledge::Unknown;
      e.words = "M>V " + ChannelText(s) + " " + FrequencyText(s.ActiveVfo(), k.vfo[a]);
      break;
    case Opcode::Up500k:
    case Opcode::Down500k: {
      const bool up = *d.opcode == Opcode::Up500k;
      if (!mode_known) {
        // The VFO moved, or the channel did: neither is known now.
        k.vfo[a] = Knowledge::Unknown;
        k.channel = Knowledge::Unknown;
        e.words = d.words + " " + kUnknownText;
        break;
      }
      if (s.mode == Mode::Memory) {
        // Going down is done as kMemoryChannels - 1 steps up, which keeps the sum from going
        // negative: from channel 0 it lands on the last channel.
        s.channel = (s.channel + (up ? 1 : kMemoryChannels - 1)) % kMemoryChannels;
        e.words = d.words + " " + ChannelText(s);
        break;
      }
      if (!Usable(k.vfo[a])) {
        // Where an unknown frequency ends up is unknown too, range ends
        // included. A remembered one moves as remembered.
        e.words = d.words + " " + kUnknownText;
        break;
      }
      uint32_t& f = s.ActiveVfo();
      // Only a VFO already at the end is reported as ignored; one that is merely close still
      // moves, as far as the end.
      if (up ? f >= kHighestFrequency : f <= kLowestFrequency) {
        ignore(up ? "top of range" : "bottom of range");
        break;
      }
      // With a 500 kHz step, 29.80000 goes up to 29.99999 and 0.70000 goes down to 0.50000. The
      // lower end is tested by adding, so the unsigned subtraction can't pass below it.
      f = up ? std::min(f + kBandStep, kHighestFrequency)
             : (f < kLowestFrequency + kBandStep ? kLowestFrequency : f - kBandStep);
      e.words = d.words + " " + FormatFrequency(f);
      break;
    }
    case Opcode::Clarifier:
      s.clarifier = !s.clarifier;
      e.words = "CLAR " + OnOffText(s.clarifier, k.clarifier);
      break;
    case Opcode::SetFrequency:
      if (!d.frequency) {
        e.kind = EventKind::Ignored;
        // Written out instead of going through ignore(), because d.words already ends in "bad BCD"
        // and would say it twice.
        e.words = "SET FREQ ignored: bad BCD";
      } else if (*d.frequency < kLowestFrequency || *d.frequency > kHighestFrequency) {
        ignore("out of range");
      } else if (mode_known && s.mode == Mode::Memory) {
        ignore("memory mode");
      } else {
        // Reached in VFO mode and also when the mode is unknown. The block 00 00 42 01 0A carries
        // 1420000, which is within 50000 to 2999999, so the active VFO becomes 14.20000 and known,
        // whatever its level was.
        s.ActiveVfo() = *d.frequency;
        k.vfo[a] = Knowledge::Known;
        e.words = d.words;
      }
      break;
    case Opcode::SwapVfoMemory:
      std::swap(s.ActiveVfo(), s.memory[s.channel]);
      // The levels travel with the values. With the channel unknown, what came into the VFO is
      // unknown, and so is which memory took the old frequency.
      if (channel_known) {
        std::swap(k.vfo[a], k.memory[s.channel]);
      } else {
        k.vfo[a] = Knowledge::Unknown;
        forget_memories();
      }
      e.words = "V<>M " + ChannelText(s) + " " + FrequencyText(s.ActiveVfo(), k.vfo[a]);
      break;
  }
  Report(std::move(e));
}

// A negative width leaves lines uncut, and rows of 0 or less sets no limit on their number.
std::vector<std::string> Ft757Model::PanelLines(int width, int rows, std::string_view title) const {
  const RigState& s = state_;
  std::vector<std::string> lines;
  auto add = [&](std::string line) { lines.push_back(Fit(std::move(line), width)); };

  const RigKnowledge& k = s.known;
  add(std::string(title));
  std::string where;
  if (!Usable(k.mode))
    where = std::string("mode ") + kUnknownText;
  else
    where = s.mode == Mode::Memory ? "MR " + ChannelText(s) : VfoText(s);
  // The 0 is never shown: when there is no operating frequency the level is Unknown, and Column9()
  // prints the dashes.
  add(" " + Column9(s.KnownOperating().value_or(0), OperatingKnowledge(s)) + "MHz  " + where);
  if (Usable(k.active)) {
    add(std::string(s.active == Vfo::A ? "*" : " ") + "A " + Column9(s.vfo[0], k.vfo[0]) + " " +
        (s.active == Vfo::B ? "*" : " ") + "B " + Column9(s.vfo[1], k.vfo[1]));
  } else {
    // The letters are unknown, the roles are not.
    const int a = ActiveIndex(s);
    add(" active " + Column9(s.vfo[a], k.vfo[a]) + " other " + Column9(s.vfo[1 - a], k.vfo[1 - a]));
  }
  add(Flag("SPLIT", s.split, k.split) + Flag("LOCK", s.lock, k.lock) + Flag("CLAR", s.clarifier, k.clarifier));
  // What the switches rest on, when the rig is not the simulator.
  bool stated = false;
  for (Knowledge x : {k.active, k.mode, k.channel, k.split, k.lock, k.clarifier})
    stated = stated || x == Knowledge::Stated;
  // One line, whatever the case, so the panel keeps its height. Remembered values take precedence
  // over stated ones.
  if (s.AllKnown())
    add("");
  else if (s.AnyRemembered())
    add(std::string(" ") + kRememberedMark + " remembered, may be turned since");
  else if (stated)
    add(std::string(" switches as stated; ") + kUnknownText + " unknown");
  else
    add(std::string(" ") + kUnknownText + " unknown: never sent or stated");
  add(" Memories");
  // Two columns, the second starting at half the count: with ten channels, row 0 would show 0 and
  // 5. The count has to be even, or the last channel would get no row.
  for (int row = 0; row < kMemoryChannels / 2; ++row) {
    std::string line;
    for (int ch : {row, row + kMemoryChannels / 2}) {
      // Marked in VFO mode too, since V>M, M>V and V<>M act on the selected channel in either
      // mode.
      line += Usable(k.channel) && ch == s.channel ? " >" : "  ";
      line += std::to_string(ch) + " " + Column9(s.memory[ch], k.memory[ch]);
    }
    add(line);
  }
  add("");
  add(" Last frames");
  const bool held = !partial_.empty();
  size_t shown = recent_.size();
  if (rows > 0) {
    // Frames get what is left after the lines so far and the one kept for a held block: 24 rows,
    // 13 lines and a held block leave 10. The comparison comes first because the unsigned
    // subtraction would wrap around.
    const size_t room = static_cast<size_t>(rows) > lines.size() + (held ? 1 : 0)
                            ? static_cast<size_t>(rows) - lines.size() - (held ? 1 : 0)
                            : 0;
    shown = std::min(shown, room);
  }
  // Skips the oldest events when room is short; those shown run from oldest to newest.
  for (size_t i = recent_.size() - shown; i < recent_.size(); ++i) {
    const Event& e = recent_[i];
    // Another program's commands name it; the hex would not leave room.
    if (!e.from.empty())
      add(" " + e.from.substr(0, e.from.find(' ')) + ": " + e.words);
    else
      add(" " + e.Text());
  }
  if (held) add(" held " + HexBytes(partial_.data(), partial_.size()));
  // Needed when even the fixed part is taller than the panel: the cut is made from the bottom.
  if (rows > 0 && lines.size() > static_cast<size_t>(rows)) lines.resize(static_cast<size_t>(rows));
  return lines;
}

}  // namespace rigsim
