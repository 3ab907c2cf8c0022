// The line to the rig: the one place that sees every byte as it really
// leaves for the rig, with its time. It stands between the modelled UART and
// the backend behind a COM port, and does four things there.
//
// Pacing. The rig reads five-byte blocks and drops an incomplete block only
// once the line has been quiet for its block timeout; the CR LF the console
// sends behind each command is such a block. So after each command's CR LF
// the line stays quiet for the frame gap (longer than the rig's timeout)
// before the next command's first byte starts: the UART is held meanwhile
// (ClearToSendAt), the driver's ring fills and the console waits for room,
// as it does behind a full queue. A command with nothing before it in the
// gap goes at once. Bytes inside a command are never held.
//
// The tracked rig. The simulator's model runs on every byte handed to the
// backend, at the time its last stop bit is on the wire, with the rig's
// block timeout: what the rig made of the stream as it went, misreadings
// included. It answers other programs, fills the panel for a real rig (which
// says nothing back) and the trace.
//
// Other programs. Their requests (RigAccess) go out as five-byte blocks, only
// between the console's commands and with the same quiet time after each;
// a console command waiting for the line goes first.
//
// Whole frames. A command goes to the backend whole or not at all: one that
// begins while the port is away is lost, and one during which the port went
// away and came back does not go on from its middle, so a new device or
// connection starts at the beginning of a command. While the backend holds
// bytes it could not hand on (a port that takes nothing), commands wait here
// in order, up to a bound beyond which new ones are dropped whole; when the
// port takes data again they go out one at a time, each after the quiet
// time, so the rig reads every block as sent. What did not reach the rig is
// counted for the notes after exit.
//
// --trace=FILE: each byte handed on, with its time and, for another
// program's, who sent it; each block or dropped fragment as the tracked rig
// read it; the line's settings and modem lines; commands lost.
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
#include <string>
#include <vector>

#include "host/ports/com_backend.h"
#include "host/ports/rig_access.h"
#include "host/ports/trace.h"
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
  // Bytes of whole commands kept while the port takes nothing.
  size_t max_waiting_bytes = 64 * 1024;
  // Requests of other programs waiting at once.
  size_t max_requests = 64;
  // Offer the tracked rig's panel when the backend has none of its own.
  bool tracked_panel = true;
  // What the tracked rig knows at start: everything for the simulator, for
  // a real rig only what the operator stated (rigsim::StartOfRealRig).
  rigsim::RigState tracked_start;
};

class RigLine : public ComBackend, public RigAccess {
 public:
  // `clock` gives the time of events that come without one (line settings,
  // modem control) for the trace.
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
  bool LineUp() const override { return inner_->Ready(); }
  uint64_t Submit(RigRequest request) override;
  void Cancel(uint64_t id) override;

  // Brings the line up to `now` without a UART (Service does this too).
  void Advance(int64_t now);

  const rigsim::Ft757Model& tracked() const { return tracked_; }
  ComBackend& inner() { return *inner_; }
  int64_t frame_gap() const { return config_.frame_gap; }

 private:
  // Where the console's command in progress goes, decided at its first byte.
  enum class Route : uint8_t { Direct, Waiting, Lost };
  struct Command {
    std::vector<uint8_t> bytes;
    std::string from;  // empty: the console
  };
  struct Pending {
    uint64_t id = 0;
    RigRequest request;
    bool carried_out = true;
    bool sent_any = false;
    bool checked = false;     // asked since its last block whether more follows
    int64_t block_ends = 0;   // the last block's last stop bit
    std::optional<RigBlock> next;  // decided when the last block ended
  };

  int64_t CharacterTime() const;
  bool RigReads() const;
  // Hands one byte to the backend and the tracked rig at `time`.
  void Emit(uint8_t byte, int64_t time, const std::string& from);
  // Hands a whole command on, its first byte at `time`; when its last byte
  // is done, plus the quiet time, the line is free again.
  int64_t EmitCommand(const std::vector<uint8_t>& bytes, int64_t time, const std::string& from);
  void EndConsoleCommand(int64_t time);
  void KeepWaiting(Command command);
  void ReleaseWaiting(int64_t now);
  void ServeRequests(int64_t now);
  bool LineFreeForRequests(int64_t now) const;
  int64_t RequestDeadline() const;
  void FinishFront(bool carried_out);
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
  size_t backlog_seen_ = 0;                  // the backend's, at the last look

  // The console's command in progress.
  std::vector<uint8_t> console_;
  Route route_ = Route::Direct;
  uint64_t generation_ = 0;  // the backend's, when the command began
  int64_t console_last_ = 0;  // when its last byte started
  bool console_held_ = false;  // a console byte waits for the line

  int64_t uart_free_at_ = 0;  // the console's next command may start then
  int64_t wire_free_at_ = 0;  // the next command handed on may start then

  std::deque<Command> waiting_;
  size_t waiting_bytes_ = 0;

  std::deque<Pending> requests_;
  uint64_t next_id_ = 1;
  std::string last_from_;  // as last told to the backend

  uint64_t lost_away_ = 0;      // commands begun while the port was away
  uint64_t lost_full_ = 0;      // dropped: too much waiting already
  uint64_t panel_version_ = 0;  // bumped by what the panel shows besides the model
};

}  // namespace host
