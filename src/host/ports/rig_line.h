// The line to the rig: the one place that sees every byte as it really
// leaves for the rig, with its time. It stands between the modelled UART and
// the backend behind a COM port, and everything about the rig hangs on it.
//
// Pacing. The rig reads five-byte blocks and drops an incomplete block only
// once the line has been quiet for its block timeout; the CR LF the console
// sends behind each command is such a block. So after each command the line
// stays quiet for the frame gap (longer than the rig's timeout) before the
// next command's first byte starts. The quiet time is kept on the wire: what
// the backend still holds (Backlog()) counts as not yet sent, and the gap
// runs from when it says the bytes have gone. A command on a quiet line goes
// on at once, byte by byte as the UART sends it.
//
// Waiting. The UART is not held for the gap: the line takes the console's
// bytes as fast as the UART sends them and keeps whole commands here, in
// order, each sent once the quiet time after the one before has passed. A
// set-frequency command still waiting is stood in for by a newer one that
// follows it with nothing in between: only the newer goes out, in the older
// one's place, so the rig follows a held key or a quick hand at once and the
// console is never held up by frequency commands. Nothing else is ever
// replaced, and a command that has begun on the wire is never touched. With
// no quiet time (--frame-gap=0) every command goes, back to back.
//
// Bounded in time. What waits is at most what goes out in the configured
// time (max_waiting, 3 s) with the quiet time. When that is full because
// the line is merely slow, the UART is held (ClearToSendAt) and the console
// waits behind its ring, as behind a slow line. When the port takes nothing (its backlog has not gone
// down for kStall), newer commands beyond the bound are dropped whole,
// counted and traced, so a stall never leaves minutes of old commands.
//
// Whole frames. A command goes to the backend whole: one that begins while
// the port is away is lost, and one during which the port went away and came
// back does not go on from its middle, so a new device or connection starts
// at the beginning of a command. A command whose block had gone when the
// port went away reached the rig; one cut inside its block did not.
//
// The tracked rig. The simulator's model runs on every byte as it leaves
// the backend (at once for a backend that holds nothing, else as its backlog
// goes down), at the time its last stop bit is on the wire, with the rig's
// block timeout: what the rig made of the stream as it went, misreadings
// included. Bytes the port never sent never reach it. It answers other
// programs, fills the panel for a real rig (which says nothing back), tells
// the console of other programs' changes (pc::RigView) and feeds the trace.
//
// Other programs. Their requests (RigAccess) go out as five-byte blocks,
// only between the console's commands, with the same quiet time on both
// sides, and take turns with the console: a request waits behind at most
// one console command, however fast the operator's keys come. A request is
// answered once its last block has left the port. Commands the console marks
// as belonging together (pc::RigView groups) get nothing of another
// program's between them: requests already queued when a group begins go
// before its first command, later ones after its last.
//
// The end. At the end of the run (FinishRun) what still waits is counted
// for the notes after exit; DrainLines() lets it go out first, paced, while
// the port takes data.
//
// --trace=FILE: each byte handed on, with its time and, for another
// program's, who sent it; each block or dropped fragment as the tracked rig
// read it; the line's settings and modem lines; commands stood in for,
// dropped or lost.
//
//        12.500  COM1  00
//        22.500  COM1  07
//        24.792  COM1  rig  00 00 00 00 07  UP
//        25.000  COM1  0D
//       129.583  COM1  rig  dropped 0D 0A
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/ports/com_backend.h"
#include "host/ports/rig_access.h"
#include "host/ports/trace.h"
#include "pc/host_interface.h"
#include "rigsim/ft757_model.h"

namespace host {

// The quiet time after each command unless the operator sets one: the
// simulated rig's block timeout of 100 ms and a fifth more, as the margin
// for a rig whose timer runs a little long.
inline constexpr int64_t kDefaultFrameGap = 120'000'000;

struct RigLineConfig {
  int port = 1;  // the COM number, for the trace
  int64_t frame_gap = kDefaultFrameGap;
  int64_t block_timeout = rigsim::kDefaultBlockTimeout;  // of the tracked rig
  // What may wait here, as the time it takes to send with the quiet time
  // after each command. Three seconds: about twenty front-panel commands, a
  // quick hand's burst of menu items, go without holding the console, and
  // after a stall the rig is never more than that behind what was asked.
  int64_t max_waiting = 3'000'000'000;
  // Requests of other programs waiting at once.
  size_t max_requests = 64;
  // Offer the tracked rig's panel when the backend has none of its own.
  bool tracked_panel = true;
  // What the tracked rig knows at start: everything for the simulator, for
  // a real rig only what the operator stated (rigsim::StartOfRealRig).
  rigsim::RigState tracked_start;
};

class RigLine : public ComBackend, public RigAccess, public pc::RigView {
 public:
  // A port whose backlog has not gone down for this long takes nothing: its
  // requests fail and newer commands beyond the bound are dropped. Longer
  // than any hiccup of a working line; short enough that a console held
  // behind a full queue meanwhile keeps every key (the keyboard buffers 15).
  static constexpr int64_t kStall = 500'000'000;

  // `clock` gives the time of events that come without one (line settings,
  // modem control, requests) for the trace.
  RigLine(std::unique_ptr<ComBackend> inner, RigLineConfig config, std::shared_ptr<TraceFile> trace = nullptr,
          std::function<int64_t()> clock = nullptr);
  ~RigLine() override;

  // pc::SerialLine
  void Transmit(uint8_t byte, int64_t time) override;
  void LineSettingsChanged(const pc::LineSettings& settings) override;
  void ModemControlChanged(bool dtr, bool rts) override;
  uint8_t ModemLines() override { return inner_->ModemLines(); }
  int64_t ClearToSendAt(int64_t time) override;

  // ComBackend
  int PollFd() const override { return inner_->PollFd(); }
  void OnReadable(pc::Uart8250& uart, int64_t now) override { inner_->OnReadable(uart, now); }
  int64_t NextDeadline() const override;
  void Service(pc::Uart8250& uart, int64_t now) override;
  bool Ready() const override { return inner_->Ready(); }
  std::string OpenError() const override { return inner_->OpenError(); }
  std::vector<std::string> ExitNotes() const override;
  std::vector<std::string> PanelLines(int rows) const override;
  uint64_t PanelVersion() const override;
  size_t Backlog() const override;

  // RigAccess
  const rigsim::RigState& TrackedState() const override { return tracked_.state(); }
  // The port carries bytes and has not stopped taking them.
  bool LineUp() const override { return inner_->Ready() && !Stalled(now_); }
  uint64_t Submit(RigRequest request) override;
  bool ConsoleGroupOpen() const override;
  void Cancel(uint64_t id) override;

  // pc::RigView
  uint64_t OthersChangeCount() const override { return others_changes_; }
  std::optional<uint32_t> OperatingFrequency() const override { return tracked_.state().KnownOperating(); }
  std::optional<uint32_t> FrequencyToFollow() const override;
  void BeginGroup() override;
  void EndGroup() override;

  // Brings the line up to `now` without a UART (Service does this too).
  void Advance(int64_t now);

  // The end of the run. The console is gone: a group it left open ends.
  // Sending() is true while something is still to go out and the port
  // takes it; FinishRun() counts and traces what is left.
  void ProgramEnded();
  bool Sending(int64_t now) const;
  void FinishRun(int64_t now);

  const rigsim::Ft757Model& tracked() const { return tracked_; }
  ComBackend& inner() { return *inner_; }
  int64_t frame_gap() const { return config_.frame_gap; }
  // Commands waiting here now, and stood in for so far.
  size_t waiting() const { return queue_.size(); }
  uint64_t stood_in() const { return stood_in_; }

 private:
  // Where the console's command in progress goes, decided at its first byte:
  // on at once, into the queue, nowhere (the port is away); Cut when the
  // port went away in the middle of a direct one.
  enum class Route : uint8_t { Direct, Queued, Lost, Cut };
  struct Command {
    std::vector<uint8_t> bytes;
    bool in_group = false;
  };
  enum class Stage : uint8_t {
    Waiting,  // nothing sent yet
    OnWire,   // its last block is on its way
    Next,     // the next block is decided and waits for its turn
  };
  struct Pending {
    uint64_t id = 0;
    RigRequest request;
    Stage stage = Stage::Waiting;
    bool carried_out = true;
    int64_t block_ends = 0;        // the last block's last stop bit, when sent at once
    std::optional<RigBlock> next;  // decided when the last block had been read
  };
  // A byte handed to the backend that it has not yet said is on the wire.
  struct Unfed {
    uint8_t byte;
    int64_t start;  // when it was meant to start
    std::string from;
  };
  // The last command or block handed on, for what the port may still hold.
  struct Handed {
    std::vector<uint8_t> bytes;
    std::string from;
    bool lost = false;        // counted as not having reached the rig
  };

  int64_t CharacterTime() const;
  int64_t CommandTime(size_t bytes) const { return static_cast<int64_t>(bytes) * CharacterTime() + config_.frame_gap; }
  bool RigReads() const;
  bool Stalled(int64_t now) const;
  bool QueueFull(size_t more_bytes) const;
  bool GroupBusy() const;
  bool LineFree(int64_t now) const;
  // Hands one byte to the backend at `time`.
  void Emit(uint8_t byte, int64_t time, const std::string& from);
  // Hands a whole command or block on, its first byte at `time`; false when
  // the port went away in its middle.
  bool EmitCommand(const std::vector<uint8_t>& bytes, int64_t time, const std::string& from);
  void FeedTracked(uint8_t byte, int64_t arrival, const std::string& from);
  // Looks at what the backend still holds: feeds the tracked rig what has
  // gone, notices a port that lost what it held, and keeps the quiet time.
  void ObserveBacklog(int64_t now);
  void LoseHeld(int64_t now, const char* why);
  void EndConsoleCommand(int64_t time);
  void Enqueue(Command command, int64_t now);
  void LoseQueue(int64_t now);
  // Sends the next command or block whose turn it is, if the line is free.
  bool SendNext(int64_t now);
  bool StartRequest(Pending& p, int64_t now);
  // Answers the front request when its last block has left.
  bool CheckFrontRequest(int64_t now);
  void FailRequests();
  void FinishFront(bool carried_out);
  bool PreGroup(const Pending& p) const { return p.id < group_barrier_; }
  bool RequestMayGo(const Pending& p) const { return PreGroup(p) || !GroupBusy(); }
  bool PreGroupRequestsLeft() const;
  void Schedule(int64_t now);
  void TraceLine(int64_t time, const std::string& text);
  void OnRigEvent(const rigsim::Event& event);
  int64_t ClockNow() const;

  std::unique_ptr<ComBackend> inner_;
  RigLineConfig config_;
  std::shared_ptr<TraceFile> trace_;
  std::function<int64_t()> clock_;
  std::string label_;
  pc::LineSettings settings_;
  rigsim::Ft757Model tracked_;
  std::optional<rigsim::Event> last_block_;  // the last block the tracked rig read
  bool mismatch_reported_ = false;           // for the current settings
  int64_t now_ = 0;                          // the latest time the line was brought to
  int64_t fed_until_ = 0;                    // the tracked rig's latest byte arrival
  bool dirty_ = false;                       // something came in since the last Advance
  int64_t wake_at_ = pc::kNever;             // when Advance next has something to do

  // What the backend holds.
  std::deque<Unfed> unfed_;
  Handed handed_;
  uint64_t handed_generation_ = 0;
  size_t backlog_seen_ = 0;     // at the last look
  int64_t progress_at_ = 0;     // the backlog was last empty or went down
  int64_t look_at_ = pc::kNever;  // the next look while it holds something
  int64_t look_interval_ = 0;

  // The console's command in progress.
  std::vector<uint8_t> console_;
  Route route_ = Route::Direct;
  uint64_t generation_ = 0;   // the backend's, when the command began
  int64_t console_last_ = 0;  // when its last byte started
  size_t direct_sent_ = 0;    // of a direct command, bytes handed on
  bool console_in_group_ = false;
  bool console_held_ = false;  // the UART waits for room here

  int64_t wire_free_at_ = 0;  // the next command may start then
  bool console_last_turn_ = false;  // the last thing sent was the console's

  std::deque<Command> queue_;
  size_t queue_bytes_ = 0;

  std::deque<Pending> requests_;
  uint64_t next_id_ = 1;
  std::string last_from_;  // as last told to the backend

  // The console's groups.
  int group_depth_ = 0;
  bool group_closing_ = false;  // ended, but its last bytes may still come
  uint64_t group_barrier_ = 0;  // requests before this id go before the group
  int64_t group_on_wire_until_ = 0;

  uint64_t others_changes_ = 0;
  bool others_newest_ = false;  // the rig's frequency and VFO are a program's, not the console's
  uint32_t seen_operating_ = 0;
  rigsim::Vfo seen_active_ = rigsim::Vfo::A;

  uint64_t lost_away_ = 0;  // commands begun or waiting while the port was away
  uint64_t lost_cut_ = 0;   // cut inside their block, or held by a port that went away
  uint64_t lost_full_ = 0;  // dropped: the port took nothing and the queue was full
  uint64_t left_waiting_ = 0;  // still waiting at the end
  uint64_t left_held_ = 0;     // still held by the port at the end
  uint64_t stood_in_ = 0;
  bool finished_ = false;
  uint64_t panel_version_ = 0;  // bumped by what the panel shows besides the model
};

// At the end of the run: lets what waits on each line go out, paced, while
// its port takes data, for at most `bound`, then finishes each line. The
// host's wait services the lines meanwhile.
void DrainLines(pc::Host& host, std::span<RigLine* const> lines, int64_t bound);

// The longest DrainLines() gets at exit: the bound of what may wait, with
// room for the requests and the console's command on the wire.
inline constexpr int64_t kExitDrain = 5'000'000'000;

}  // namespace host
