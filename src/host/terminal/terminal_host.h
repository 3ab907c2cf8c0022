// The real world behind the modelled PC: the clock, the terminal the
// program runs in and the devices behind its COM ports.
//
// WaitUntil() is the program's only wait. It shows the screen (only what
// changed), then sleeps in one ppoll() on the terminal, a self-pipe that
// signal handlers write to, and each COM backend's descriptor, until the
// program's deadline, a backend's own deadline or the end of a lone Esc's
// wait, whichever is first; whatever arrived is handed to the machine before
// it returns. A program that polls the keyboard thus sleeps between ticks.
//
// The terminal is never waited for (terminal_output.h): the wait watches it
// for POLLOUT only while an update waits for it, no update is drawn until
// it has taken the last, and the screen it gets next is the latest. At the
// end the terminal is given a bounded time to take what restores it; one
// that takes nothing in that time is given up on, and this process's
// standard output and error, where they are that terminal, no longer wait
// for it either, so that what main() prints after cannot hold up the end.
//
// Signals: SIGTERM, SIGHUP and SIGQUIT only set a flag that the machine reads
// through TerminationRequested() at its next instruction boundary, so the
// program ends through its exit hooks (which release the link) and main()
// then restores the terminal. SIGWINCH resizes the screen. A crash signal
// restores the terminal from precomputed strings with write(2) alone and
// dies of the signal. Ctrl+C and Ctrl+Z are keys: the terminal is in raw
// mode.
//
// Keyboard protocol: the kitty protocol is asked for at start; where the
// terminal answers, it is switched on (and off again at the end) so that
// Shift, Ctrl and Alt pressed alone reach the keyboard interrupt. A program
// that ends at once (the no-port message) gives the terminal back before
// the answers have come; Restore() then waits a little for them, so they
// are not left for the shell to read as a command. Mouse reporting is on
// only while the mouse driver shows its pointer, so the terminal's own text
// selection works everywhere else.
#pragma once

#include <array>
#include <csignal>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "host/pollable.h"
#include "host/ports/com_backend.h"
#include "host/terminal/key_decoder.h"
#include "host/terminal/terminal_screen.h"
#include "pc/host_interface.h"

namespace pc {
class Machine;
}

namespace host {

class TerminalHost : public pc::Host {
 public:
  struct Config {
    int input_fd = 0;        // the terminal, read for keys
    int output_fd = 1;       // the terminal, written with the screen
    bool monochrome = false;
    const char* term = nullptr;  // null: TERM
  };

  TerminalHost();
  ~TerminalHost() override;
  TerminalHost(const TerminalHost&) = delete;
  TerminalHost& operator=(const TerminalHost&) = delete;

  // Takes the terminal: raw mode, alternate screen, signal handlers. False
  // with error() set when it cannot.
  bool Start(const Config& config);
  const std::string& error() const { return error_; }

  // The machine to feed and the backends behind its ports (by COM index).
  void Attach(pc::Machine* machine, std::array<ComBackend*, 4> backends);
  // What else the wait watches (a server's sockets, the trace); null
  // entries are left out, an empty list removes them all.
  void SetPollables(std::vector<Pollable*> pollables);

  // Gives the terminal back: modes, cursor, colours, mouse and keyboard
  // reporting, the normal screen. Idempotent.
  void Restore();

  // pc::Host
  int64_t Now() override;
  int64_t WallNanosSinceMidnight() override;
  void WaitUntil(int64_t deadline) override;
  void Bell() override;
  int TerminationRequested() override;

  // Shows the screen now if it changed (WaitUntil does this itself).
  void Render();

 private:
  void HandleSignals();
  void ReadTerminal(int64_t now);
  void Deliver(const std::vector<InputEvent>& events);
  bool DeliverQueuedMouse();
  void UpdateMouseReporting();
  void UpdatePanel();
  void QueryTerminalSize();
  void PrepareCrashRestore();
  void AwaitQueryAnswers();
  bool SetTerminalModes();
  void StopWaitingForTerminal();

  std::string error_;
  Config config_;
  std::unique_ptr<TerminalScreen> screen_;
  FILE* in_ = nullptr;
  pc::Machine* machine_ = nullptr;
  std::array<ComBackend*, 4> backends_{};
  KeyDecoder decoder_;
  std::deque<InputEvent> mouse_queue_;
  bool mouse_reporting_ = false;
  bool kitty_active_ = false;
  bool input_closed_ = false;
  int64_t queried_at_ = 0;
  bool queries_answered_ = false;  // the device attributes answer, the last, came
  int termination_ = 0;
  std::vector<Pollable*> pollables_;
  std::vector<pollfd> fds_;  // of the wait, kept to spare an allocation each time
  std::vector<size_t> pollable_slots_;  // where each pollable's descriptors begin in fds_
  std::array<uint64_t, 4> panel_versions_{};
  bool panel_known_ = false;
};

}  // namespace host
