// The line to the rig: the one place that sees every byte as it really
// leaves for the rig, with its time. It stands between the modelled UART and
// the backend behind a COM port, and everything about the rig hangs on it.
// It coordinates a few parts, each with one job:
//
//   ConsoleFramer  the console's bytes, cut into whole commands
//   CommandQueue   the commands waiting, bounded, frequencies stood in for
//   Turns          other programs' requests between the console's commands,
//                  and the console's groups nothing may split
//   BacklogWatch   what the backend still holds, and when it went
//   TrackedRig     the rig as vorad told it
//   GroupReport    what the rig got of a group that stopped at a loss
//   LossCount      what did not reach the rig, for the notes after exit
//   PortPresence   whether the port is there and takes data, for the panel
//   RigPanel       the panel beside the console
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
// bytes as fast as the UART sends them and keeps whole commands in its
// queue, each sent once the quiet time after the one before has passed.
// When the queue is full because the line is merely slow, the UART is held
// (ClearToSendAt) and the console waits behind its ring, as behind a slow
// line; when the port takes nothing, newer commands are dropped instead.
//
// Whole frames. A command goes to the backend whole: one that begins while
// the port is away is lost, and one during which the port went away and came
// back does not go on from its middle, so a new device or connection starts
// at the beginning of a command. A command whose block had gone when the
// port went away reached the rig; one cut inside its block did not.
//
// Groups. What goes to the rig as one (the console's commands between
// BeginGroup and EndGroup: a memory load, memory stepping; another
// program's request of several blocks: a switch and a set, a split set)
// goes out whole or stops whole. Its commands wait through a stall within
// the same bound as any command, no longer: they are steps relative to
// where the one before left the rig, and a backlog sent long after the
// console showed it would store channels the operator is no longer
// watching. From its first lost command (dropped at the bound, lost or cut
// with the port, its tail taken back at a stall) nothing more of the group
// reaches the rig: what waits of it is dropped, what the port holds of it
// taken back where it can be, and the console's further commands of it
// dropped and counted (Route::Stopped). GroupReport says what the rig got:
// the channels a load stored, and where the rig was left.
//
// A block whose fate is unknown. A port lost while it held a block it had
// already passed on (ComBackend::NeverPassedOnWhenLost) may or may not have
// delivered it: what the block would change is unknown to the tracked rig
// from then on, until a later block sets it, and a request carrying it
// fails. A request whose block had left before the port was lost is
// answered by what the rig read, at once.
//
// The end. At the end of the run (FinishRun) what still waits is counted
// for the notes after exit; DrainLines() lets it go out first, paced, while
// the port takes data.
//
// Stalls. A port that takes nothing for BacklogWatch::kStall fails the
// requests waiting, and a program is never told of a failure that the rig
// then carries out: a block of theirs the port still holds is taken back
// (a serial device's output queue is flushed), or, where it cannot be (a
// connection, whose peer may hold it), what it would change is unknown to
// the tracked rig until the block is seen going out or known lost.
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
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/line/backlog_watch.h"
#include "host/devices/com_backend.h"
#include "host/line/command_queue.h"
#include "host/line/console_framer.h"
#include "host/line/group_report.h"
#include "host/line/line_trace.h"
#include "host/line/loss_count.h"
#include "host/line/port_presence.h"
#include "host/line/rig_access.h"
#include "host/line/rig_panel.h"
#include "host/line/tracked_rig.h"
#include "host/line/trace.h"
#include "host/line/turns.h"
#include "pc/host_interface.h"
#include "rigsim/ft757_model.h"

namespace host {

// The quiet time after each command unless the operator sets one: the rig's
// block timeout and a fifth more, as the margin for a rig whose timer runs a
// little long.
constexpr int64_t FrameGapFor(int64_t block_timeout) { return block_timeout + block_timeout / 5; }
// With the rig's own timeout of 100 ms: 120 ms.
inline constexpr int64_t kDefaultFrameGap = FrameGapFor(rigsim::kDefaultBlockTimeout);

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
  rigsim::RigState tracked_start{};
};

class RigLine : public ComBackend, public RigAccess, public pc::RigView {
 public:
  static constexpr int64_t kStall = BacklogWatch::kStall;

  // `clock` gives the time of events that come without one (line settings,
  // modem control, requests) for the trace.
  RigLine(std::unique_ptr<ComBackend> inner, RigLineConfig config, std::shared_ptr<TraceFile> trace = nullptr,
          std::function<int64_t()> clock = nullptr);
  ~RigLine() override;
  RigLine(const RigLine&) = delete;
  RigLine& operator=(const RigLine&) = delete;

  // pc::SerialLine
  void Transmit(uint8_t byte, int64_t time) override;
  void LineSettingsChanged(const pc::LineSettings& settings) override;
  void ModemControlChanged(bool dtr, bool rts) override;
  uint8_t ModemLines() override { return inner_->ModemLines(); }
  int64_t ClearToSendAt(int64_t time) override;

  // ComBackend
  int PollFd() const override { return inner_->PollFd(); }
  void OnReadable(pc::Uart8250& uart, int64_t now) override {
    // A port found gone here is shown as such at once, not at its reopening.
    const bool was_ready = inner_->Ready();
    inner_->OnReadable(uart, now);
    if (inner_->Ready() != was_ready) advance_due_ = true;
  }
  int64_t NextDeadline() const override;
  void Service(pc::Uart8250& uart, int64_t now) override;
  bool Ready() const override { return inner_->Ready(); }
  std::string OpenError() const override { return inner_->OpenError(); }
  std::vector<std::string> ExitNotes() const override;
  std::vector<std::string> PanelLines(int rows) const override { return panel_.Lines(rows); }
  uint64_t PanelVersion() const override { return panel_.Version(); }
  size_t Backlog() const override { return inner_->Backlog() + queue_.bytes(); }

  // RigAccess
  const rigsim::RigState& TrackedState() const override { return tracked_.state(); }
  // The port carries bytes and has not stopped taking them.
  bool LineUp() const override { return inner_->Ready() && !watch_.Stalled(now_); }
  uint64_t Submit(RigRequest request) override;
  bool ConsoleGroupOpen() const override;
  void Cancel(uint64_t id) override;

  // pc::RigView
  uint64_t OthersChangeCount() const override { return tracked_.others_changes(); }
  std::optional<uint32_t> OperatingFrequency() const override { return tracked_.state().KnownOperating(); }
  std::optional<uint32_t> FrequencyToFollow() const override;
  void BeginGroup() override;
  void EndGroup() override;
  void LoadProgress(int channel, int channels) override;

  // Brings the line up to `now` without a UART (Service does this too).
  void Advance(int64_t now);

  // The end of the run. The console is gone: a group it left open ends.
  // Sending() is true while something is still to go out and the port
  // takes it; FinishRun() counts and traces what is left.
  void ProgramEnded();
  bool Sending(int64_t now) const;
  void FinishRun(int64_t now);

  const rigsim::Ft757Model& tracked() const { return tracked_.model(); }
  ComBackend& inner() { return *inner_; }
  int64_t frame_gap() const { return config_.frame_gap; }
  // Commands waiting here now, and stood in for so far.
  size_t waiting() const { return queue_.size(); }
  // Commands of the console's that did not reach the rig, so far.
  uint64_t lost() const { return losses_.lost(); }
  uint64_t stood_in() const { return queue_.stood_in(); }

 private:
  int64_t CharacterTime() const;
  // A group of the console's is open, or its commands are still to go.
  bool GroupBusy() const;
  bool LineFree(int64_t now) const;
  // Hands one byte to the backend at `time`.
  void Emit(uint8_t byte, int64_t time, const std::string& from);
  // Hands a whole command or block on, its first byte at `time`; false when
  // the port went away in its middle.
  bool EmitCommand(const std::vector<uint8_t>& bytes, int64_t time, const std::string& from, CommandTag tag = {});
  // Looks at what the backend still holds: feeds the tracked rig what has
  // gone, notices a port that lost what it held, and keeps the quiet time.
  void ObserveBacklog(int64_t now);
  void EndConsoleCommand(int64_t last_start);
  // Sends the next command or block whose turn it is, if the line is free.
  bool SendNext(int64_t now);
  bool StartRequest(Turns::Request& r, int64_t now);
  // A request's block the port still holds, given up at a stall: taken
  // back from the port, or, where it cannot be, what it would change on the
  // rig is unknown until it is seen going out.
  void GiveUpHandedBlock(int64_t now);
  // At a stall, the tail of the console's command whose block had begun
  // on the wire is taken back where it can be: a lost command.
  void CutHeldTail(int64_t now);
  // A command of the console's group `group` was lost: nothing more of the
  // group goes, what waits of it is dropped, what the port holds taken
  // back, and the report says what the rig got.
  void StopGroup(uint64_t group, int64_t now);
  // The front request is about to fail: when the rig read some of its
  // blocks, the report says where it was left.
  void NoteStoppedRequest();
  // What a command the console begins now belongs to.
  CommandTag ConsoleTag() const;
  // Answers the front request when its last block has left (at once when
  // `port_lost`).
  bool CheckFrontRequest(int64_t now, bool port_lost = false);
  void Schedule(int64_t now);
  int64_t ClockNow() const;

  std::unique_ptr<ComBackend> inner_;
  RigLineConfig config_;
  std::function<int64_t()> clock_;
  LineTrace trace_;
  pc::LineSettings settings_;
  LossCount losses_;
  BacklogWatch watch_;
  PortPresence presence_;
  TrackedRig tracked_;
  CommandQueue queue_;
  ConsoleFramer console_;
  Turns turns_;
  GroupReport report_;
  RigPanel panel_;

  int64_t now_ = 0;             // the latest time the line was brought to
  bool advance_due_ = false;    // something came in since the last Advance
  int64_t wake_at_ = pc::kNever;  // when Advance next has something to do
  int64_t wire_free_at_ = 0;    // the next command may start then
  std::string last_from_;       // as last told to the backend
  uint64_t group_id_ = 0;       // the console's group open or last
  uint64_t stopped_group_ = 0;  // the console's group stopped last
  int load_channel_ = 0;        // in a memory load, the channel stored
  bool finished_ = false;
};

// At the end of the run: lets what waits on each line go out, paced, while
// its port takes data, for at most `bound`, then finishes each line. The
// host's wait services the lines meanwhile.
void DrainLines(pc::Host& host, std::span<RigLine* const> lines, int64_t bound);

// The longest DrainLines() gets at exit: the bound of what may wait, with
// room for the requests and the console's command on the wire.
inline constexpr int64_t kExitDrain = 5'000'000'000;

}  // namespace host
