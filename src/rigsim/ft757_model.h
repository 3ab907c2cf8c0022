// A model of the Yaesu FT-757GX's CAT receiver and of the front-panel state
// its commands change.
//
// The rig reads blocks of five bytes from its CAT port: four parameter bytes,
// then the opcode. It never answers. A byte that does not complete a block is
// held until the block completes; when the line has been silent for the block
// timeout (100 ms unless set) the partial block is thrown away. So the CR LF
// that the console sends behind every frame is dropped once the line goes
// quiet, and a frame that follows within the timeout is misframed: its bytes
// join the held CR LF and the rig reads a different block, as a real rig
// would. "Silent" is counted from the arrival of the last byte held: the
// rig's timer restarts at every byte it receives, and a byte that arrives at
// or after the moment the timer runs out starts a new block.
//
// The opcodes and the blocks' encoding are in cat_protocol.h. Ten memory
// channels, 0 to 9, wrapping at the ends.
//
// Where the rig's manual is silent the model decides as follows:
//  - The parameter bytes of every command but 0A are not looked at.
//  - 0A takes packed BCD in units of 10 Hz, least significant pair first.
//    Digits outside 0-9, a frequency outside 0.5 to 29.99999 MHz, or memory
//    mode: the command is ignored and reported as ignored.
//  - The operating frequency is the active VFO's in VFO mode and the selected
//    channel's in memory mode.
//  - 03 writes the active VFO's frequency into the selected channel, in
//    either mode; 06 copies the selected channel into the active VFO and
//    leaves the mode alone; 0B exchanges the two.
//  - 07/08 in VFO mode move the active VFO by 500 kHz and stop at the range
//    ends (a step that would leave the range lands on the end; a step at the
//    end does nothing and is reported as ignored). In memory mode they select
//    the next or previous channel, 9 wrapping to 0 and 0 to 9.
//  - 05 exchanges the active VFO in either mode.
//  - Dial lock holds the front-panel tuning knob only: CAT commands still
//    act while the dial is locked, as the computer is not the dial.
//  - Opcode 00 and 0C-FF are ignored and reported as unknown.
//  - Power-on state: VFO A 7.00000 MHz, VFO B 14.00000 MHz, VFO mode on A,
//    channel 0, every memory 7.00000 MHz, split, lock and clarifier off.
//
// Knowledge. The simulator knows its own state. A real rig tells nothing,
// so the model run on what was sent to it (the tracked rig) knows only what
// follows from that: each part of the state carries whether it is known,
// stated by the operator, remembered from an earlier run, or unknown, and
// each block carries that along. A
// frequency is known once a set-frequency block went out on that VFO (or
// one was copied there from a known memory); the switches (VFO A/B, VFO or
// memory mode, channel, split, lock, clarifier) can only be stated, and a
// toggle keeps a stated switch stated and an unknown one unknown. What was
// remembered is taken as known until something sets it (a set-frequency
// block makes that VFO known); whatever follows from it (a toggle, a step,
// a copy into a memory) stays remembered, as the rig may have been turned
// by hand since. Where the
// outcome of a block depends on something unknown, what it may have changed
// becomes unknown: 07 with the mode unknown may have moved the VFO or the
// channel; 03 with the channel unknown may have written any memory. One
// guess is made on purpose: a set-frequency block with the mode unknown is
// taken as meant, the active VFO then holds that frequency, for whoever
// sends 0A believes the rig in VFO mode (in memory mode it would ignore it).
// With the active VFO unknown the model still follows both VFOs, as "the
// active one" and "the other one": only their letters are unknown.
//
// Times are int64 nanoseconds on whatever clock the caller keeps; the model
// never reads a clock, so it replays exactly.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/host_interface.h"
#include "rigsim/cat_protocol.h"

namespace rigsim {

inline constexpr int kMemoryChannels = 10;
inline constexpr int64_t kDefaultBlockTimeout = 100'000'000;  // 100 ms
// The block timeouts the programs take, in milliseconds: at 0 every byte
// would be dropped before the next could join it, and ten seconds is far
// beyond any rig.
inline constexpr int kMinBlockTimeoutMs = 1;
inline constexpr int kMaxBlockTimeoutMs = 10'000;
// What 07 and 08 move a VFO by, in units of 10 Hz.
inline constexpr uint32_t kBandStep = 50'000;  // 500 kHz

enum class Vfo : uint8_t { A = 0, B = 1 };
enum class Mode : uint8_t { Vfo, Memory };

// How much of one part of the state is known: what the simulator holds or
// followed from what vorad sent (Known), what the operator stated at start,
// followed by what was sent since (Stated), what vorad sent to this rig in
// an earlier run, followed likewise (Remembered), or nothing (Unknown).
// Everything but Unknown is answered as known.
enum class Knowledge : uint8_t { Unknown, Stated, Known, Remembered };

// Per part of RigState. Everything known unless said otherwise: the
// simulator's own state.
struct RigKnowledge {
  std::array<Knowledge, 2> vfo = {Knowledge::Known, Knowledge::Known};
  Knowledge active = Knowledge::Known;
  Knowledge mode = Knowledge::Known;
  Knowledge channel = Knowledge::Known;
  std::array<Knowledge, kMemoryChannels> memory = {Knowledge::Known, Knowledge::Known, Knowledge::Known,
                                                   Knowledge::Known, Knowledge::Known, Knowledge::Known,
                                                   Knowledge::Known, Knowledge::Known, Knowledge::Known,
                                                   Knowledge::Known};
  Knowledge split = Knowledge::Known;
  Knowledge lock = Knowledge::Known;
  Knowledge clarifier = Knowledge::Known;
  bool operator==(const RigKnowledge&) const = default;
};

inline bool Usable(Knowledge k) { return k != Knowledge::Unknown; }

struct RigState {
  std::array<uint32_t, 2> vfo = {700'000, 1'400'000};
  Vfo active = Vfo::A;
  Mode mode = Mode::Vfo;
  int channel = 0;
  std::array<uint32_t, kMemoryChannels> memory = {700'000, 700'000, 700'000, 700'000, 700'000,
                                                  700'000, 700'000, 700'000, 700'000, 700'000};
  bool split = false;
  bool lock = false;
  bool clarifier = false;

  uint32_t& ActiveVfo() { return vfo[static_cast<int>(active)]; }
  uint32_t ActiveVfo() const { return vfo[static_cast<int>(active)]; }
  // What the rig is tuned to: the active VFO, or the channel in memory mode.
  uint32_t Operating() const { return mode == Mode::Memory ? memory[channel] : ActiveVfo(); }

  // What is known of it; the values of what is not known are placeholders.
  RigKnowledge known;

  // The parts that are known, stated or remembered; nothing where they are
  // not.
  std::optional<Vfo> KnownActive() const { return Usable(known.active) ? std::optional(active) : std::nullopt; }
  std::optional<Mode> KnownMode() const { return Usable(known.mode) ? std::optional(mode) : std::nullopt; }
  std::optional<int> KnownChannel() const { return Usable(known.channel) ? std::optional(channel) : std::nullopt; }
  std::optional<bool> KnownSplit() const { return Usable(known.split) ? std::optional(split) : std::nullopt; }
  std::optional<bool> KnownLock() const { return Usable(known.lock) ? std::optional(lock) : std::nullopt; }
  std::optional<bool> KnownClarifier() const {
    return Usable(known.clarifier) ? std::optional(clarifier) : std::nullopt;
  }
  // The active VFO's frequency, whichever VFO that is.
  std::optional<uint32_t> KnownActiveVfo() const;
  // A VFO's frequency by its letter: that takes the active one known too.
  std::optional<uint32_t> KnownVfo(Vfo v) const;
  std::optional<uint32_t> KnownMemory(int channel) const;
  // What the rig is tuned to, when that is known: the channel's frequency
  // in memory mode, else the active VFO's (with the mode unknown, the
  // frequency vorad sent it is taken as the rig's).
  std::optional<uint32_t> KnownOperating() const;
  // Knows everything: the simulator's own state.
  bool AllKnown() const { return known == RigKnowledge{}; }
  // Some part is only remembered.
  bool AnyRemembered() const;

  bool operator==(const RigState&) const = default;
};

// What the operator says of the rig's switches when vorad starts, for a
// rig that cannot be asked; each part unset when not said.
struct SwitchStatement {
  std::optional<Vfo> active;
  std::optional<Mode> mode;
  std::optional<int> channel;
  std::optional<bool> split;
  std::optional<bool> lock;
  std::optional<bool> clarifier;
  bool operator==(const SwitchStatement&) const = default;
};

// The tracked rig's state at start for a real rig: nothing known but what
// the operator stated (Stated).
RigState StartOfRealRig(const SwitchStatement& stated);
// The simulator's power-on state with the stated switches, all known.
RigState StartOfSimulator(const SwitchStatement& stated);

enum class EventKind : uint8_t {
  Command,   // a block decoded and carried out
  Ignored,   // a block decoded that had no effect (and why)
  Unknown,   // a block whose opcode the rig does not know
  Dropped,   // a partial block thrown away after the timeout
  Line,      // something about the line itself (speed, format)
};

struct Event {
  int64_t time = 0;
  EventKind kind = EventKind::Command;
  std::vector<uint8_t> bytes;  // the block, or the partial bytes dropped
  std::string words;           // "SET FREQ 14.20000", "dropped 0D 0A", ...
  std::string from;            // who sent the block's last byte; empty: the console

  // One line for logs and the panel: the bytes in hex, then the words.
  std::string Text() const;
};

// What one complete block means, without touching any state: the decoder
// the trace uses, and the first half of what the model does with a block.
struct Decoded {
  std::optional<Opcode> opcode;     // empty: unknown opcode
  std::optional<uint32_t> frequency;  // 0A with valid BCD digits (10 Hz units)
  std::string words;                  // "SET FREQ 14.20000", "UP", "unknown opcode 0C"
};
Decoded DecodeBlock(const RigBlock& block);

// "14.20000", "0.50000": a frequency in 10 Hz units as MHz.
std::string FormatFrequency(uint32_t tens_of_hz);
// "00 0D 0A"
std::string HexBytes(const uint8_t* bytes, size_t count);

class Ft757Model {
 public:
  using EventHandler = std::function<void(const Event&)>;

  Ft757Model() = default;

  // A byte has arrived (its last stop bit received) at `time`. Times given
  // to the model never go backwards. `from` names who sent it when that is
  // not the console (another program), for the events it completes.
  void Feed(uint8_t byte, int64_t time, std::string_view from = {});
  // Brings the model up to `now`: a partial block whose timeout has run out
  // by then is dropped (the event carries the moment it ran out).
  void AdvanceTo(int64_t now);
  // When AdvanceTo() next has something to do, or pc::kNever.
  int64_t NextDeadline() const;

  void SetBlockTimeout(int64_t ns) { block_timeout_ = ns; }
  int64_t block_timeout() const { return block_timeout_; }

  // Reports a line event (from whoever knows the line) through the same
  // channel as the decoder's own.
  void ReportLine(int64_t time, std::string words);

  // Every event goes to the handler (if any) and into the recent history.
  void SetEventHandler(EventHandler handler) { handler_ = std::move(handler); }
  const std::deque<Event>& recent() const { return recent_; }

  const RigState& state() const { return state_; }
  void set_state(const RigState& s) { state_ = s; ++version_; }
  // The bytes held of an incomplete block.
  const std::vector<uint8_t>& partial() const { return partial_; }
  // Changes whenever the state or the history changes.
  uint64_t version() const { return version_; }

  // The rig's display, each line at most `width` characters and at most
  // `rows` lines (0: no limit): the title, operating frequency, VFOs, mode
  // and channel, split/lock/clarifier, the ten memories and as many of the
  // last frames decoded as the rows leave room for, the newest last.
  std::vector<std::string> PanelLines(int width, int rows = 0,
                                      std::string_view title = "FT-757GX (simulated)") const;

  // Events kept for the panel: more than any terminal has rows.
  static constexpr size_t kHistory = 100;

 private:
  void Execute(const RigBlock& block, int64_t time);
  void Report(Event event);

  RigState state_;
  std::vector<uint8_t> partial_;
  int64_t last_byte_time_ = 0;
  std::string partial_from_;  // who sent the last byte held
  int64_t block_timeout_ = kDefaultBlockTimeout;
  EventHandler handler_;
  std::deque<Event> recent_;
  uint64_t version_ = 0;
};

}  // namespace rigsim
